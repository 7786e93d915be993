// SPDX-License-Identifier: MIT
#include "formats/pnm/pnm_header.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/budget.h"
#include "base/error.h"
#include "picture/picture_format.h"

namespace velmiro::pnm {

int Reader::peek() {
    if (at_ == held_) {
        held_ = bytes_.read(buffer_, sizeof buffer_);
        at_ = 0;
        if (held_ == 0) return -1;
    }
    return buffer_[at_];
}

int Reader::get() {
    const int c = peek();
    if (c >= 0) ++at_;
    return c;
}

std::size_t Reader::read(std::uint8_t* to, std::size_t size) {
    const std::size_t buffered = std::min(size, held_ - at_);
    std::memcpy(to, buffer_ + at_, buffered);
    at_ += buffered;
    if (buffered == size) return size;
    return buffered + bytes_.read(to + buffered, size - buffered);
}

namespace {

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

[[noreturn]] void refuse(int c) {
    throw Error(c < 0 ? Problem::ReadError : Problem::InvalidPicture);
}

// Passes over blanks and comments (from "#" to the end of its line).
void skipBlanks(Reader& in) {
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            for (int d = in.get(); d >= 0 && d != '\n' && d != '\r'; d = in.get()) {
            }
        } else if (isSpace(c)) {
            in.get();
        } else {
            return;
        }
    }
}

// A decimal number of 1 to `largest`, after blanks.
int number(Reader& in, int largest) {
    skipBlanks(in);
    std::int64_t value = 0;
    int digits = 0;
    for (int c = in.peek(); c >= '0' && c <= '9'; c = in.peek(), ++digits) {
        value = value * 10 + (in.get() - '0');
        if (value > largest) throw Error(Problem::InvalidPicture);
    }
    if (digits == 0) refuse(in.peek());
    return int(value);
}

// PAM's header: lines of a word and its value, up to ENDHDR.
Header readArbitraryHeader(Reader& in) {
    Header h;
    h.kind = 7;
    h.depth = 0;
    h.maxval = 0;
    for (;;) {
        skipBlanks(in);
        std::string word;
        for (int c = in.peek(); c >= 0 && !isSpace(c) && word.size() < 16; c = in.peek())
            word += char(in.get());
        if (word == "ENDHDR") break;
        if (word == "WIDTH")
            h.width = number(in, 1 << 28);
        else if (word == "HEIGHT")
            h.height = number(in, 1 << 28);
        else if (word == "DEPTH")
            h.depth = number(in, 4);
        else if (word == "MAXVAL")
            h.maxval = number(in, 65535);
        else if (word == "TUPLTYPE")  // what the samples mean: told by their number here
            for (int c = in.peek(); c >= 0 && c != '\n'; c = in.peek()) in.get();
        else
            refuse(in.peek());
    }
    if (in.get() != '\n') throw Error(Problem::InvalidPicture);
    return h;
}

}  // namespace

Header readHeader(Reader& in) {
    const int kind = in.get();
    if (kind < '1' || kind > '7') refuse(kind);
    Header h;
    if (kind == '7') {
        h = readArbitraryHeader(in);
    } else {
        h.kind = kind - '0';
        h.depth = h.kind == 3 || h.kind == 6 ? 3 : 1;
        h.width = number(in, 1 << 28);
        h.height = number(in, 1 << 28);
        h.maxval = h.bits() ? 1 : number(in, 65535);
        // One blank ends the header of a raw picture; its samples follow.
        if (!isSpace(in.get())) throw Error(Problem::InvalidPicture);
    }
    if (h.width < 1 || h.height < 1 || h.depth < 1 || h.maxval < 1)
        throw Error(Problem::InvalidPicture);
    // Each picture alone: a stream's bytes hold every pixel of it, and it goes on as they do.
    PixelBudget().spend(h.width, h.height);
    return h;
}

}  // namespace velmiro::pnm
