// Names and messages made safe to show on a terminal.
#pragma once

#include <string>

namespace px::files {

// Text as it is shown on a terminal: control characters (C0 with ESC, BEL
// and the newline, DEL, C1 also when written in UTF-8) and bytes that are
// not UTF-8 spelled out as \xHH (\n, \r and \t by their names), and a
// backslash doubled, so that what is shown names the bytes without doubt.
// A file name is any bytes; one holding ESC could otherwise retitle or clear
// the terminal, and a newline would break the one line naming it. Every
// message with a name in it goes through this.
std::string Shown(const std::string &text);
}  // namespace px::files
