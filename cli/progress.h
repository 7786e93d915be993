// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "cli/convert_command.h"
#include "cli/messages.h"

namespace velmiro::cli {

// Progress on a terminal: the file being converted, replaced by the next. Its name is quoted
// as the messages quote names, so that no byte of it reaches the terminal as a control.
class Progress {
  public:
    Progress(Streams streams, bool shown) : streams_(streams), showing_(shown) {}
    void show(std::size_t done, std::size_t total, const std::string& name) {
        if (!streams_.messagesOnTerminal || !showing_) return;
        streams_.messages << "\r\033[K[" << done << '/' << total << "] " << quotedName(name)
                          << std::flush;
        shown_ = true;
    }
    void report(const std::string& message) {
        clear();
        streams_.messages << message;
    }
    void clear() {
        if (!shown_) return;
        streams_.messages << "\r\033[K" << std::flush;
        shown_ = false;
    }

  private:
    Streams streams_;
    bool showing_;
    bool shown_ = false;
};

}  // namespace velmiro::cli
