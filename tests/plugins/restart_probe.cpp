// A program that restarts itself once: each run appends "<pid> <arguments...>" to the file
// named by its first argument; the first run then restarts, the second ends with 7.
#include "platform/plugins/process/process_plugin.hpp"

#include <unistd.h>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::size_t runs = 0;
    {
        std::ifstream in(argv[1]);
        std::string line;
        while (std::getline(in, line)) ++runs;
    }
    {
        std::ofstream out(argv[1], std::ios::app);
        out << ::getpid();
        for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
        out << '\n';
    }
    if (runs > 0) return 7;
    auto restarted = platform::plugins::restart_process();
    return restarted ? 4 : 3;  // restart_process returns only on failure
}
