#pragma once
// Receipt printing through the system's print spooler: the queues from
// `lpstat`, and raw jobs submitted with `lp`.
#include "shell/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfer_hmis_lib::commands::printer {

struct PrinterInfo {
    std::string name;
    bool is_default = false;

    bool operator==(const PrinterInfo&) const = default;
};

struct PrintReceiptPayload {
    std::string content;
    std::optional<std::string> printer_name; // none: the spooler's default destination

    bool operator==(const PrintReceiptPayload&) const = default;
};

struct PrintResult {
    bool success = false;
    std::string message;

    bool operator==(const PrintResult&) const = default;
};

// The queues with the default marked; empty when the spooler cannot be asked.
std::vector<PrinterInfo> list_printers();
std::vector<PrinterInfo> list_printers_unix();

// Submits the content raw; every outcome comes back in the result.
PrintResult print_receipt(const PrintReceiptPayload& payload);

// The command's argument: an object, or the array [content, printer_name].
base::Result<PrintReceiptPayload> read_print_receipt_payload(const shell::json::Value& value);

// Readers of `lpstat` output, as raw bytes.
// `lpstat -d`: the default destination, if the answer names one.
std::optional<std::string> read_default_destination(std::string_view lpstat_d_output);
// `lpstat -p`: one entry per queue line, in order.
std::vector<PrinterInfo> read_printer_queues(std::string_view lpstat_p_output,
                                             const std::optional<std::string>& default_name);

std::string printers_json(const std::vector<PrinterInfo>& printers);
std::string print_result_json(const PrintResult& result);

} // namespace zanfer_hmis_lib::commands::printer
