# Writes a text file as a C++ source that defines
#   const std::string_view <NAMESPACE>::<NAME>
# holding the file byte for byte, as one string literal of \x escapes (the
# view leaves out the literal's closing NUL). HEADER declares it.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" body "${hex}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// Generated from ${source_name}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char ${NAME}_text[] = \"${body}\";
} // namespace

const std::string_view ${NAME}{${NAME}_text, sizeof ${NAME}_text - 1};

} // namespace ${NAMESPACE}
")
