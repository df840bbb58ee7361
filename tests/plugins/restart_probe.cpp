// A program that restarts itself once: each run makes a private folder beside the file named by
// its first argument and appends "<pid> <arguments...>" to that file; the first run then
// restarts, the second ends with 7.
#include "platform/base/private_folders.hpp"
#include "platform/plugins/process/process_plugin.hpp"

#include <unistd.h>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string record = argv[1];
    if (!platform::make_private_folder({record.substr(0, record.rfind('/')), "probe-"})) return 5;
    std::size_t runs = 0;
    {
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) ++runs;
    }
    {
        std::ofstream out(record, std::ios::app);
        out << ::getpid();
        for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
        out << '\n';
    }
    if (runs > 0) platform::end_process(7);
    auto restarted = platform::plugins::restart_process();
    return restarted ? 4 : 3;  // restart_process returns only on failure
}
