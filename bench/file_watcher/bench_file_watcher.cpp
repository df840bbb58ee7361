// Listing against an in-process reference of the same system calls and against find(1), pruning
// against find(1), on the same folders, and the watcher's latency from a file's creation to its
// emission. Prints the figures and ratios; asserts nothing.

#include "src/commands/file_watcher/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// Passed to posix_spawnp so that each child inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the monotonic clock, so wall-clock adjustments cannot skew a timing.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the callable runs times and returns the upper median of the sorted times: for 7 runs it
// returns index 3, and for 1 run the single time. runs must be at least one, because the vector is
// indexed.
template <class F>
double median_seconds(int runs, F&& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a command with its output discarded; the time includes starting the process.
void run_command(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout goes to /dev/null; stderr still reaches the terminal, so find's own errors
    // remain visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // A spawn failure ends the whole benchmark with status 1 instead of timing a process that
    // never ran.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Blocks until the child exits, so the caller's timing covers its full run; the exit status is
    // not inspected.
    waitpid(pid, &status, 0);
}

// Creates empty files named run-0.ibt, run-1.ibt and so on. An mtime of 0 leaves the creation time
// in place; any other value sets both access and modification times to that many seconds since the
// epoch.
void make_files(const std::string& dir, int count, std::int64_t mtime) {
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/run-" + std::to_string(i) + ".ibt";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) std::exit(1);
        if (mtime != 0) {
            const timespec times[2] = {{mtime, 0}, {mtime, 0}};
            ::futimens(fd, times);
        }
        ::close(fd);
    }
}

// Any leftover folder of the same name is removed first, so each call starts from an empty folder.
std::string fresh_dir(const std::string& root, const std::string& name) {
    const std::string dir = root + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Appends text as the inside of a JSON string: quote, backslash and control characters
// escaped. The benchmark's names are ASCII, so nothing else needs care.
void append_json_text(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
}

// The in-process reference: the listing's system calls (opendir, readdir, one fstatat per .ibt
// entry, links described as themselves) done plainly on one thread, writing the same JSON text
// as the answer.
std::string reference_listing(const std::string& dir) {
    std::string out = "[";
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) std::exit(1);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        const auto dot = name.rfind('.');
        // Keeps a name only when its last dot is not the first character and exactly "ibt" follows
        // it. "run-1.ibt" passes; ".ibt", "a.ibt.bak" and "noext" are skipped.
        if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "ibt") continue;
        struct stat st {};
        // A failed stat zeroes the record, so the entry is still listed, with size 0 and time 0.
        if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st = {};
        // The comma goes before every entry but the first; the first is recognised because out
        // still holds only "[".
        if (out.size() > 1) out += ',';
        out += R"({"path":")";
        append_json_text(out, dir);
        out += '/';
        append_json_text(out, name);
        out += R"(","name":")";
        append_json_text(out, name);
        out += R"(","size":)";
        out += std::to_string(st.st_size);
        out += R"(,"modified_epoch":)";
        // Times at or before the epoch are written as 0.
        out += std::to_string(st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0);
        out += '}';
    }
    ::closedir(folder);
    out += ']';
    return out;
}

// Takes its argument by value, so sorting leaves the caller's order alone; values must not be
// empty.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void bench_listing(const std::string& root, int count) {
    const std::string dir = fresh_dir(root, "list-" + std::to_string(count));
    make_files(dir, count, 0);
    // Each timed lambda stores its result's length here, so the produced text is used.
    std::size_t listed = 0;
    // The whole answer the page gets: the entries' JSON text.
    const auto answer = [&] { listed = agent::list_ibt_files_json(dir)->size(); };
    const auto reference = [&] { listed = reference_listing(dir).size(); };
    const auto find = [&] {
        // Prints size, mtime and path for every entry, including the folder itself, as find's
        // equivalent of the listing; the output is discarded.
        run_command({"find", dir, "-maxdepth", "1", "-printf", "%s %T@ %p\n"});
    };
    // Checked once, before any timing. A mismatch, or a missing answer (compared as ""), prints a
    // note but does not stop the measurement.
    if (agent::list_ibt_files_json(dir).value_or("") != reference_listing(dir)) {
        std::printf("list_ibt_files %d entries: the reference's text differs from the answer\n",
                    count);
    }
    find();  // warm the caches
    // Round by round, so a busy spell of the machine lands on all sides alike; the ratio to the
    // reference is the median of the rounds' own ratios.
    std::vector<double> t_answer, t_reference, t_find, to_reference;
    // median_seconds(1, ...) is a single timed call; the medians are taken across the seven rounds
    // afterwards.
    for (int round = 0; round < 7; ++round) {
        t_answer.push_back(median_seconds(1, answer));
        t_reference.push_back(median_seconds(1, reference));
        t_find.push_back(median_seconds(1, find));
        // One ratio per round: an answer of 12 ms against a reference of 10 ms adds 1.2.
        to_reference.push_back(t_answer.back() / t_reference.back());
    }
    const double m_answer = median_of(t_answer);
    const double m_reference = median_of(t_reference);
    const double m_find = median_of(t_find);
    std::printf(
        "list_ibt_files %6d entries: answer text %8.2f ms  in-process reference %8.2f ms  "
        "find %8.2f ms  ratio to reference %.2fx (median of 7 rounds)  ratio to find %.2fx\n",
        count, m_answer * 1e3, m_reference * 1e3, m_find * 1e3, median_of(to_reference),
        m_answer / m_find);
    std::filesystem::remove_all(dir);
}

void bench_prune(const std::string& root, int count) {
    // Forty days before now, ten beyond the 30-day limit passed below, so every created file is
    // old enough to be deleted.
    const std::int64_t old = std::time(nullptr) - 40 * 86400;
    std::vector<double> ours;
    std::vector<double> find;
    for (int run = 0; run < 7; ++run) {
        const std::string dir = fresh_dir(root, "prune");
        make_files(dir, count, old);
        auto start = Clock::now();
        const auto deleted = agent::prune_old_telemetry(dir, 30);
        ours.push_back(seconds_since(start));
        // A failure or short count is printed, but that run's time is still kept.
        if (!deleted || *deleted != static_cast<std::uint64_t>(count)) {
            std::printf("prune deleted %llu of %d\n",
                        static_cast<unsigned long long>(deleted.value_or(0)), count);
        }
        // Recreated after the prune removed them, so find deletes the same number of equally old
        // files.
        make_files(dir, count, old);
        start = Clock::now();
        // -mtime +30 matches files older than 30 whole days, which the 40-day-old files are.
        run_command({"find", dir, "-maxdepth", "1", "-name", "*.ibt", "-mtime", "+30", "-delete"});
        find.push_back(seconds_since(start));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(find.begin(), find.end());
    // With seven sorted runs, index 3 is the median.
    std::printf("prune_old_telemetry %d old files: %8.2f ms  find -delete %8.2f ms  ratio %.2fx\n",
                count, ours[3] * 1e3, find[3] * 1e3, ours[3] / find[3]);
}

// Counts emissions and keeps the time of the last one.
class TimingEmitter final : public platform::EventEmitter {
  public:
    // The timestamp is stored before count is incremented. A waiter that sees the new count
    // therefore reads a last_ns at least as recent as this emission.
    bool emit_all(std::string_view, const platform::Json& payload) override {
        last_ns.store(Clock::now().time_since_epoch().count());
        {
            std::lock_guard lock(mutex);
            // Counts emissions per path so that repeats can be found later; the payload must carry
            // a string "path".
            ++seen[payload.at("path").get<std::string>()];
        }
        count.fetch_add(1);
        return true;
    }
    // Raw steady_clock ticks since its epoch; the waiter rebuilds them into a time_point.
    std::atomic<std::int64_t> last_ns{0};
    std::atomic<int> count{0};
    std::mutex mutex;
    std::unordered_map<std::string, int> seen;
};

void bench_watcher(const std::string& root) {
    const std::string dir = fresh_dir(root, "watch");
    auto emitter = std::make_shared<TimingEmitter>();
    platform::AppHandle app(emitter, std::make_shared<platform::ManagedState>());
    agent::WatcherState state;
    // The benchmark exits with status 1 if the watcher cannot start on the folder.
    if (!agent::start_watcher(app, state, dir)) std::exit(1);

    constexpr int kSamples = 2000;
    std::vector<double> latencies;
    for (int i = 0; i < kSamples; ++i) {
        const std::string path = dir + "/lat-" + std::to_string(i) + ".ibt";
        // The clock starts before open, so each latency includes creating the file.
        const auto start = Clock::now();
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        while (emitter->count.load() < i + 1) std::this_thread::yield();
        // Uses the emitter's own stamp rather than the moment of waking, so the spin's yield delay
        // is not counted.
        const auto end = Clock::time_point(Clock::duration(emitter->last_ns.load()));
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        ::close(fd);
    }
    std::sort(latencies.begin(), latencies.end());
    // With 2000 samples, p50 is index 1000 and p99 is index 1980.
    std::printf("watcher create -> emission over %d files: p50 %.1f us  p99 %.1f us  max %.1f us\n",
                kSamples, latencies[kSamples / 2], latencies[kSamples * 99 / 100],
                latencies.back());

    constexpr int kBurst = 20000;
    // Counting starts from the current total, so emissions from the latency phase are excluded.
    const int before = emitter->count.load();
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        const std::string path = dir + "/burst-" + std::to_string(i) + ".ibt";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ::close(fd);
    }
    // Waits at most 20 s. If emissions lag, elapsed runs to the deadline and fewer files are
    // reported.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (emitter->count.load() < before + kBurst && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = seconds_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late duplicates would show
    int twice = 0;
    std::size_t distinct = 0;
    {
        std::lock_guard lock(emitter->mutex);
        for (const auto& [path, n] : emitter->seen) {
            // Only burst files are tallied; the lat- files of the first phase are ignored.
            if (path.find("/burst-") == std::string::npos) continue;
            ++distinct;
            if (n > 1) ++twice;
        }
    }
    std::printf("watcher burst of %d new files: %zu reported, %d twice, all in %.1f ms\n", kBurst,
                distinct, twice, elapsed * 1e3);
    agent::stop_watcher(state);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // The PID in the folder name keeps concurrent runs apart; an unset or empty TMPDIR falls back
    // to /tmp.
    const std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                             "/bench-file-watcher-" + std::to_string(::getpid());
    std::filesystem::create_directories(root);
    // Each phase removes its own subfolder, and the root is removed after the last phase.
    bench_listing(root, 10000);
    bench_listing(root, 100000);
    bench_prune(root, 10000);
    bench_watcher(root);
    std::filesystem::remove_all(root);
    return 0;
}
