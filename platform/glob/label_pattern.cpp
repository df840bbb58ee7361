#include "platform/glob/label_pattern.hpp"

namespace platform {

Result<LabelPattern> compile_label_pattern(std::string_view) { return fail("not built yet"); }
bool matches(const LabelPattern&, std::string_view) { return false; }

}  // namespace platform
