#pragma once
// The simulator's telemetry setting in its app.ini.

#include "src/commands/common/command_outcome.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace agent {

// <Documents>/iRacing/app.ini, formed anew on every call; nothing is opened or tested.
Result<std::string> app_ini_path();
// True when the first IrsdkLog key line of an [irsdk] section has the value 1. app.ini must
// be a regular file (links followed); nothing else is read.
Result<bool> check_iracing_telemetry();
// Backs app.ini up to app.ini.bak, then sets every IrsdkLog key line of its [irsdk]
// sections to IrsdkLog=1. A link named app.ini.bak is replaced, not written through; a link
// named app.ini is written through. app.ini is replaced as a whole or not at all, except in
// a folder that takes no new file, where both files are rewritten in place.
Result<void> enable_iracing_telemetry();

// ---- The app.ini line rules, shared by the check and the switch ----

enum class IniLine {
    irsdk_header,   // a section header that opens an [irsdk] section
    other_header,   // any other section header; it closes an [irsdk] section
    irsdk_log_key,  // the IrsdkLog key line of an [irsdk] section
    other,
};

// Classifies one line (without its line end). in_irsdk_section is the state before the line;
// after a header it is (kind == IniLine::irsdk_header). The line must be valid UTF-8.
IniLine classify_ini_line(std::string_view line, bool in_irsdk_section);

// The value of a key line is on when the text between its first and second "=" (or the end),
// trimmed, is exactly "1".
bool irsdk_log_value_on(std::string_view key_line);

// The lines of a whole text: cut at every LF, one CR before it removed; a last piece without
// LF is a line as it is; no empty line after a final LF.
std::vector<std::string_view> split_ini_lines(std::string_view text);

// Reads the setting from an open file, line by line through an 8192-byte buffer, and stops at
// the deciding line. Lines up to that one must be valid UTF-8.
Result<bool> read_irsdk_log(int fd);

// The whole new text of app.ini: every key line in every [irsdk] section becomes "IrsdkLog=1",
// every other line keeps its bytes, and each line ends with one LF.
Result<std::string> switch_irsdk_log_on(std::string_view text);

}  // namespace agent
