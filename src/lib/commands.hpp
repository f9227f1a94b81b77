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
#include <variant>

namespace zanfer_hmis_lib {

// A command's answer: the JSON text that resolves the call, or the error text
// that rejects it.
using Answer = base::Result<std::string>;

// Where a command runs: on the calling (UI) thread, answering at once, or as a
// task on the async run time that settles the call itself.
using RunOnUiThread = Answer (*)(const shell::Invoke&);
using RunAsTask = void (*)(shell::Invoke invoke);

// How the program's own tables list a command. The manifest layer keeps them
// as literal data below this one; tests/lib ties them to this table.
struct Listing {
    bool permission; // "allow-<name with hyphens>" in "__app-acl__" and its default set
    bool key;        // a key in the allowed-command table
};
inline constexpr Listing permission_and_key{true, true};
inline constexpr Listing permission_only{true, false};
inline constexpr Listing unlisted{false, false};

struct CommandEntry {
    std::string_view name;
    std::variant<RunOnUiThread, RunAsTask> run;
    Listing listed;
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
