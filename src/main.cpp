#include "src/shell/run.hpp"

int main() { agent::program_entry(); }
