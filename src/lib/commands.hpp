#pragma once
// The command table and the reading of a call's arguments.
#include "shell/json.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zanfer_hmis_lib {

// A command's answer: the JSON text that resolves the call, or the error text
// that rejects it.
using Answer = base::Result<std::string>;

struct CommandEntry {
    std::string_view name;
    // Exactly one of the two is set: synchronous commands run on the calling
    // (UI) thread; asynchronous ones run as a task and settle from there.
    Answer (*run)(const shell::Invoke&);
    void (*run_async)(shell::Invoke invoke);
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// Settles a call by the answer convention.
void settle(const shell::Responder& responder, const Answer& answer);

// ---- arguments ---------------------------------------------------------------
// Page arguments are read by key from the call's JSON object; a missing key,
// a wrong type or a byte body reject the call with the invalid-args text.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
base::Result<const shell::json::Value*> arg_value(const shell::Invoke& call, std::string_view key, bool required);
base::Result<std::string> arg_text(const shell::Invoke& call, std::string_view key);
base::Result<std::uint64_t> arg_u64(const shell::Invoke& call, std::string_view key);
base::Result<std::optional<std::uint64_t>> arg_optional_u64(const shell::Invoke& call, std::string_view key);

// ---- answers -------------------------------------------------------------------
inline std::string null_answer() { return "null"; }
inline std::string text_answer(std::string_view s) { return shell::json::quote(s); }
inline std::string bool_answer(bool b) { return b ? "true" : "false"; }
Answer no_value(const base::Result<void>& r);
Answer text_value(const base::Result<std::string>& r);

} // namespace zanfer_hmis_lib
