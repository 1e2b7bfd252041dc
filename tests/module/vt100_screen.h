// A small VT100 screen model for tests: what a terminal emulator would show
// after the bytes a form sent.  Cursor addressing (CUP, CUU, CUD, CUF, CUB),
// erasing (ED, EL), CR, LF (the test host hands CR LF as one LF, so LF also
// returns the carriage), BS; SGR and other sequences change nothing shown.
// Text is UTF-8: a character of several bytes takes one cell, as on a
// terminal.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace core_test {

class Vt100Screen {
public:
    Vt100Screen(int columns = 80, int rows = 24)
        : cols_(columns), rows_(rows), cells_(rows, std::vector<std::string>(columns, " "))
    {
    }

    void feed(const std::string &bytes)
    {
        for (char ch : bytes) put(static_cast<unsigned char>(ch));
    }
    // Row r (1-based) without its trailing blanks.
    std::string row(int r) const
    {
        std::string s;
        for (const std::string &cell : cells_[static_cast<std::size_t>(r - 1)]) s += cell;
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::string text() const
    {
        std::string all;
        for (int r = 1; r <= rows_; ++r) all += row(r) + "\n";
        return all;
    }
    int cursor_row() const { return y_ + 1; }
    int cursor_column() const { return x_ + 1; }

private:
    void put(unsigned char c)
    {
        if (state_ == 1) {
            state_ = c == '[' ? 2 : 0;
            params_.clear();
            return;
        }
        if (state_ == 2) {
            if (c >= 0x40 && c <= 0x7e) {
                state_ = 0;
                control(static_cast<char>(c));
            } else {
                params_ += static_cast<char>(c);
            }
            return;
        }
        switch (c) {
        case 0x1b:
            state_ = 1;
            return;
        case '\r':
            x_ = 0;
            return;
        case '\n':
            x_ = 0;
            y_ = std::min(y_ + 1, rows_ - 1);
            return;
        case '\b':
            x_ = std::max(x_ - 1, 0);
            return;
        default:
            break;
        }
        if (c < 0x20) return;
        if ((c & 0xc0) == 0x80) {  // the rest of the character in the last cell
            if (x_ > 0) cells_[static_cast<std::size_t>(y_)][static_cast<std::size_t>(x_ - 1)] += static_cast<char>(c);
            return;
        }
        if (x_ >= cols_) {
            x_ = 0;
            y_ = std::min(y_ + 1, rows_ - 1);
        }
        cells_[static_cast<std::size_t>(y_)][static_cast<std::size_t>(x_)] = std::string(1, static_cast<char>(c));
        ++x_;
    }
    int param(std::size_t i, int fallback) const
    {
        std::vector<std::string> parts(1);
        for (char ch : params_) {
            if (ch == ';')
                parts.emplace_back();
            else
                parts.back() += ch;
        }
        if (i >= parts.size() || parts[i].empty()) return fallback;
        return std::stoi(parts[i]);
    }
    void control(char final)
    {
        switch (final) {
        case 'H':
        case 'f':
            y_ = std::clamp(param(0, 1) - 1, 0, rows_ - 1);
            x_ = std::clamp(param(1, 1) - 1, 0, cols_ - 1);
            break;
        case 'A':
            y_ = std::max(y_ - param(0, 1), 0);
            break;
        case 'B':
            y_ = std::min(y_ + param(0, 1), rows_ - 1);
            break;
        case 'C':
            x_ = std::min(x_ + param(0, 1), cols_ - 1);
            break;
        case 'D':
            x_ = std::max(x_ - param(0, 1), 0);
            break;
        case 'J':
            if (param(0, 0) == 2)
                for (auto &r : cells_) r.assign(static_cast<std::size_t>(cols_), " ");
            else
                for (int r = y_; r < rows_; ++r)
                    std::fill(cells_[static_cast<std::size_t>(r)].begin() + (r == y_ ? x_ : 0),
                              cells_[static_cast<std::size_t>(r)].end(), std::string(" "));
            break;
        case 'K':
            std::fill(cells_[static_cast<std::size_t>(y_)].begin() + x_, cells_[static_cast<std::size_t>(y_)].end(),
                      std::string(" "));
            break;
        default:
            break;  // SGR and the rest: nothing shown changes
        }
    }

    int cols_, rows_;
    std::vector<std::vector<std::string>> cells_;
    int x_ = 0, y_ = 0;
    // 0 is plain text, 1 follows an ESC, 2 is inside a sequence.
    int state_ = 0;
    std::string params_;
};

}  // namespace core_test
