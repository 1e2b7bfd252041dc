// The console: the server's log (standard output, through spdlog).  Every
// console service writes whole lines there; the test host reads them back
// through a spdlog sink of its own.
#include <cstdarg>
#include <cstdio>
#include <string>

#include <spdlog/spdlog.h>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/engine/engine.h"
#include "server/messages/message_service.h"
#include "server/text/text.h"

namespace karven::host {

void console_write(std::string_view line)
{
    spdlog::info("{}", log_text(line));
}

}  // namespace karven::host

namespace {

// Console text may carry host line ends and control characters (a bell);
// each line becomes one log line, the other controls escaped (log_text).
void console_text(std::string_view text)
{
    std::string line;
    auto emit = [&] {
        karven::host::console_write(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            emit();
        } else {
            line += c;
        }
    }
    if (!line.empty()) emit();
}

}  // namespace

extern "C" {

void belper(int frequency)
{
    spdlog::info("console bell ({} Hz)", frequency);
}

void gprintf(const char *fmt, ...)
{
    if (!fmt) return;
    va_list ap;
    va_start(ap, fmt);
    const std::string text = karven::host::vformat_text(fmt, ap);
    va_end(ap);
    console_text(text);
}

void psmatm(void)
{
    // A page for the sysop: the formatted output as it stands, which the
    // caller goes on to send or clear.
    const std::string page = karven::host::strip_ansi(karven::host::pending_output());
    spdlog::info("---- console page ----");
    console_text(page);
    spdlog::info("----------------------");
}

void shochl(const char *text, int attr, const char *detail)
{
    spdlog::info("[{}] {} {}", attr, karven::host::log_text(text ? text : ""),
                 karven::host::log_text(detail ? detail : ""));
}

const char *baudat(long rate, int style)
{
    static char text[32];
    if (rate <= 0)
        std::snprintf(text, sizeof text, "%s", style ? "network" : "TCP/IP");
    else if (style)
        std::snprintf(text, sizeof text, "%ld bps", rate);
    else
        std::snprintf(text, sizeof text, "%ld", rate);
    return text;
}

}  // extern "C"
