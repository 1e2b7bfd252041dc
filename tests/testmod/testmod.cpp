// A small module that drives the host API directly, for the host's own
// tests.  It is loaded through the real loader (init__testmod) and answers
// lines that begin with '=' from its global-command hook:
//
//   =ping              "pong"
//   =pace              queues "paced" and asks for status 240
//   =fill N            queues N bytes of 'x' to the user himself
//   =inject ID TEXT    TEXT into the channel of on-line user ID (injoth)
//   =injchan N TEXT    TEXT into channel N (injoth), whoever is there
//   =bye               byenow(1) of TESTMOD.MCV (opened on first use)
//   =msg N             message N of TESTMOD.MCV to the user
//   =cycle N           a cycleme routine that runs N passes
//   =kick S            an rtkick routine S seconds from now
//   =enter             into the module's own prompt (substate 5)
//   =drop | =relog     status 1 | 241 into the user's own channel
//   =resubmit TEXT     TEXT handed to hdlinp as if typed
//   =outempty          output-empty event requested (btuoes)
//   =raw               raw bytes through btuxct
//   =step              status 3 (ends the logon step of mode 2)
//
// Its client agent TESTCS answers read requests by name:
//   slow     over three cycleme passes, counting them in per-request memory
//   twice    two replies (the host keeps the first)
//   silent   no answer at all (the host refuses it)
//   echo     the request text and target as a text reply
// and write requests with the payload's length and first byte, as a
// 32-bit record; but "rec", whose payload is a coarse record (a 12-byte
// text and a 16-bit number, no field names), is answered with the record
// as it arrived.
//
// What the host did to it is counted in a testmod_state (testmod.h) the
// tests reach by dlsym("testmod_get_state") on the loaded library.  With
// TESTMOD_REFUSE in the environment its start-up fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "module_api/services.h"

#include "testmod.h"

namespace {

testmod_state g_state;
module_rec g_record;
msg_block *g_messages = nullptr;

void record_status(int code)
{
    if (g_state.nstatuses < 64) {
        g_state.statuses[g_state.nstatuses] = code;
        g_state.status_states[g_state.nstatuses] = static_cast<int>(usrptr->channel_state);
        ++g_state.nstatuses;
    }
}

// TESTMOD.MCV is written by a test into the data folder after start-up.
bool select_messages()
{
    if (!g_messages) g_messages = opnmsg("TESTMOD.MCV");
    setmbk(g_messages);
    return true;
}

// The rest of the raw line after the first `words` words.
const char *rest_after(int words)
{
    rstrin();
    const char *p = input;
    for (int i = 0; i < words; ++i) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    return p;
}

void say(const char *text)
{
    prf("%s", text);
    outprf(usrnum);
}

int cycle_routine(void)
{
    ++g_state.cycle_calls;
    g_state.cycle_usrnum = usrnum;
    prf("cycle %d\r", g_state.cycle_calls);
    outprf(usrnum);
    if (--g_state.cycle_left > 0) cycleme(cycle_routine);
    return 1;
}

void kick_routine(void)
{
    ++g_state.kicks;
}

int hook(void)
{
    if (margc == 0 || margv[0][0] != '=') return 0;
    const char *w = margv[0];
    if (sameas(w, "=ping")) {
        say("pong\r");
        return 1;
    }
    if (sameas(w, "=pace")) {
        say("paced\r");
        btuinj(usrnum, STS_PACE);
        return 1;
    }
    if (sameas(w, "=fill") && margc == 2) {
        std::string bytes(static_cast<std::size_t>(std::atoi(margv[1])), 'x');
        prf("%s", bytes.c_str());
        outprf(usrnum);
        return 1;
    }
    if (sameas(w, "=inject") && margc >= 3) {
        std::string id = margv[1];
        const char *text = rest_after(2);
        char answer[64];
        if (!onsys(id.c_str())) {
            say("not on line\r");
            return 1;
        }
        prf("%s\r", text);
        std::snprintf(answer, sizeof answer, "injoth=%d\r", injoth());
        say(answer);
        return 1;
    }
    if (sameas(w, "=injchan") && margc >= 3) {
        const int target = std::atoi(margv[1]);
        const char *text = rest_after(2);
        char answer[64];
        othusn = target;
        othusp = usroff(target);
        othuap = uacoff(target);
        prf("%s\r", text);
        std::snprintf(answer, sizeof answer, "injoth=%d\r", injoth());
        say(answer);
        return 1;
    }
    if (sameas(w, "=bye")) {
        select_messages();
        byenow(1, usaptr->user_id);
        return -1;
    }
    if (sameas(w, "=msg") && margc == 2) {
        select_messages();
        prfmsg(std::atoi(margv[1]));
        outprf(usrnum);
        return 1;
    }
    if (sameas(w, "=cycle") && margc == 2) {
        g_state.cycle_left = std::atoi(margv[1]);
        cycleme(cycle_routine);
        return 1;
    }
    if (sameas(w, "=kick") && margc == 2) {
        rtkick(std::atoi(margv[1]), kick_routine);
        return 1;
    }
    if (sameas(w, "=enter")) {
        usrptr->module_number = static_cast<uint32_t>(g_state.module_number);
        usrptr->substate = 5;
        say("entered\r");
        return -1;
    }
    if (sameas(w, "=drop")) {
        say("dropping\r");
        btuinj(usrnum, STS_DROP);
        return -1;
    }
    if (sameas(w, "=relog")) {
        btuinj(usrnum, STS_RELOG);
        return -1;
    }
    if (sameas(w, "=resubmit") && margc >= 2) {
        std::string line = rest_after(1);
        std::memset(input, 0, INPSIZ);
        stzcpy(input, line.c_str(), INPSIZ);
        inplen = static_cast<int>(std::strlen(input));
        parsin();
        hdlinp();
        return -1;
    }
    if (sameas(w, "=outempty")) {
        btuoes(usrnum, 1);
        return 1;
    }
    if (sameas(w, "=raw")) {
        btuxct(usrnum, 4, "raw\n");
        return 1;
    }
    if (sameas(w, "=step")) {
        btuinj(usrnum, STS_STEP);
        return 1;
    }
    return 0;
}

int logon_routine(void)
{
    const int call = g_state.logon_calls++;
    if (call < 16) g_state.logon_substates[call] = usrptr->substate;
    if (usrptr->substate == 0) {
        if (g_state.logon_mode == 1) {
            say("logon step\r");
            usrptr->substate = 7;
            btuinj(usrnum, STS_PACE);
            return 1;
        }
        if (g_state.logon_mode == 2) {
            usrptr->substate = 9;
            return 1;
        }
    }
    return 0;
}

int input_routine(void)
{
    ++g_state.input_calls;
    if (usrptr->substate == 0) return 0;
    if (margc > 0 && sameas(margv[0], "x")) {
        usrptr->module_number = 0;
        usrptr->substate = 0;
        othusn = usrnum;
        prf("");
        injoth();
        return 1;
    }
    rstrin();
    prf("module got: %s\r", input);
    outprf(usrnum);
    return 1;
}

void status_routine(void)
{
    record_status(status);
    if (status != STS_PACE) {
        dfsthn();
        return;
    }
    if (usrptr->channel_state == CHS_LOGON && usrptr->substate == 7) {
        say("logon paced part\r");
        btuinj(usrnum, STS_STEP);
        return;
    }
    if (g_state.pace_repeats > 0) {
        --g_state.pace_repeats;
        btuinj(usrnum, STS_PACE);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "got 240, room %d\r", btuoba(usrnum));
    say(text);
}

int logoff_routine(void)
{
    ++g_state.logoffs;
    return 0;
}

void hangup_routine(void)
{
    if (g_state.hangups < 8) stzcpy(g_state.hangup_ids[g_state.hangups], usaptr->user_id, UIDSIZ);
    ++g_state.hangups;
}

void midnight_routine(void)
{
    ++g_state.midnights;
}

void delete_routine(const char *userid)
{
    if (g_state.deletions < 8) {
        stzcpy(g_state.deleted_ids[g_state.deletions], userid, UIDSIZ);
        dfaSetBlk(accbb);
        g_state.deleted_still_stored[g_state.deletions] = dfaQuery(userid, 0, DFA_Q_EQUAL);
        dfaRstBlk();
    }
    ++g_state.deletions;
}

void shutdown_routine(void)
{
    gprintf("testmod: shut down after %d hang-ups\n", g_state.hangups);
}

char *variable(void)
{
    static char text[] = "testmod-variable";
    return text;
}

}  // namespace

extern "C" {

struct testmod_state *testmod_get_state(void)
{
    return &g_state;
}

}  // extern "C"

namespace {

struct SlowScan {
    int32_t passes;
};

int slow_pass()
{
    auto *scan = static_cast<SlowScan *>(mrqptr);
    if (++scan->passes < 3) return cycleme(slow_pass);
    cycleme(nullptr);
    return rsp2read(nullptr, sizeof scan->passes, &scan->passes, longFDA);
}

int cs_read(int, cs_request *request)
{
    const char *name = cnvs2d(request);
    if (sameas(name, "slow")) {
        static_cast<SlowScan *>(mrqptr)->passes = 0;
        return cycleme(slow_pass);
    }
    if (sameas(name, "twice")) {
        int16_t one = 1, two = 2;
        rsp2read(request, sizeof one, &one, shortFDA);
        return rsp2read(request, sizeof two, &two, shortFDA);
    }
    if (sameas(name, "silent")) return 0;
    if (sameto("echo", name)) {
        std::snprintf(rsptmp, RSPSIZ, "%s\x01%s", name, request->target);
        return rsp2read(request, CS_TEXT_LENGTH, rsptmp, nullptr);
    }
    return rejectreq();
}

constexpr std::size_t rec_text_size = 12;
const fda_entry rec_fda[] = {
    {CS_FDA_CHAR, rec_text_size, 0, 0}, {CS_FDA_INT16, 1, rec_text_size, 0}, {CS_FDA_END, 0, 0, 0}};

int cs_write(cs_request *request, unsigned length, void *payload)
{
    if (sameas(cnvs2d(request), "rec")) return rsp2write(1, length, payload, rec_fda);
    int32_t answer = static_cast<int32_t>(length) * 1000 + (payload ? *static_cast<unsigned char *>(payload) : 0);
    return rsp2write(1, sizeof answer, &answer, longFDA);
}

int cs_iswrite()
{
    return iswrite();
}

cs_agent g_agent = {{'T', 'E', 'S', 'T', 'C', 'S'}, cs_read, cs_write, cs_iswrite, cs_iswrite};

}  // namespace

extern "C" {

int init__testmod(void)
{
    // How a module refuses to start: the loader must name the file.
    if (std::getenv("TESTMOD_REFUSE")) throw std::runtime_error("TESTMOD_REFUSE is set");
    std::memset(&g_state, 0, sizeof g_state);
    std::memset(&g_record, 0, sizeof g_record);
    g_messages = nullptr;
    stzcpy(g_record.descrp, gmdnam("testmod.MDF"), MODDSC);
    g_record.lonrou = logon_routine;
    g_record.sttrou = input_routine;
    g_record.stsrou = status_routine;
    g_record.lofrou = logoff_routine;
    g_record.huprou = hangup_routine;
    g_record.mcurou = midnight_routine;
    g_record.dlarou = delete_routine;
    g_record.finrou = shutdown_routine;
    g_state.module_number = register_module(&g_record);
    globalcmd(hook);
    register_textvar("TESTMOD", variable);
    register_agent(&g_agent);
    register_dpkfda("TESTCS", "rec", rec_fda);
    dclmrq(sizeof(SlowScan));
    gprintf("testmod: started as module %d\n", g_state.module_number);
    return 1;
}

}  // extern "C"
