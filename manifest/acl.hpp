#pragma once
// The program's resolved access record: which commands a page may call, from
// which pages and from which window.
#include "shell/access_record.hpp"

namespace manifest {

const shell::AccessRecord& access_record();

} // namespace manifest
