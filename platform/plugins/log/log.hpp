#pragma once
// The platform's log: every record goes to standard output and, once the log plugin is set up,
// to a file in the application's log folder, $XDG_STATE_HOME/<identifier>/logs/ (the state
// home defaults to ~/.local/state). Files are rotated before a record would take them past the
// size limit: agent.log is the current file, agent.log.1 the newest old one, up to
// agent.log.<kept_files>; older ones are removed.

#include "platform/base/result.hpp"
#include "platform/plugin/plugin.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { trace, debug, info, warn, error };

std::string_view log_level_name(LogLevel level);

// Writes one record. Safe from any thread; never fails (a file that cannot be written only
// loses the file copy of the record).
void log(LogLevel level, std::string_view target, std::string_view message);

struct LogFileSettings {
    std::string folder;                   // created with mode 0700 where missing
    std::string file_name = "agent.log";  //
    std::uint64_t max_file_bytes = 40000;
    std::size_t kept_files = 5;  // old files kept beside the current one
};

// The log folder of an application: $XDG_STATE_HOME/<identifier>/logs, with the state home
// taken as ~/.local/state when the variable is unset, empty or not absolute. Fails when no home
// folder can be found.
Result<std::string> application_log_folder(std::string_view identifier);

// Points the file copy of every later record at the given folder (replacing any earlier one).
Result<void> open_log_file(const LogFileSettings& settings);
// Records go to standard output only from now on.
void close_log_file();
// Pushes what has been written to the file and to standard output.
void flush_log();

// The log plugin: at set-up it opens the log file of the application's log folder. It offers
// the page no command.
class LogPlugin final : public Plugin {
  public:
    // `folder` none: the application_log_folder of `identifier`.
    explicit LogPlugin(std::string identifier, std::optional<std::string> folder = std::nullopt);
    std::string_view name() const override { return "log"; }
    Result<void> setup(const AppHandle& app) override;
    bool handle(std::string_view command, PageCall& call) override;

  private:
    std::string identifier_;
    std::optional<std::string> folder_;
};

}  // namespace platform
