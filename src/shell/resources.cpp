#include "shell/resources.hpp"

#include <fmt/format.h>

namespace shell::resources {

base::Result<Id> add_entry(Table& table, Entry entry) {
    std::lock_guard lock(table.mutex);
    if (table.entries.size() >= max_live)
        return base::fail(fmt::format("too many resources are open (at most {}); close some first", max_live));
    Id id = table.next++;
    table.entries.emplace(id, std::move(entry));
    return id;
}

base::Result<std::shared_ptr<void>> find_object(Table& table, Id id, std::type_index type, std::string_view wanted) {
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id);
    if (it == table.entries.end()) return base::fail(fmt::format("there is no resource {}", id));
    if (it->second.type != type)
        return base::fail(fmt::format("resource {} is of kind {}, not {}", id, it->second.kind, wanted));
    return it->second.object;
}

base::Result<void> close(Table& table, Id id) {
    std::shared_ptr<void> released; // let go outside the lock: its destructor may do work
    {
        std::lock_guard lock(table.mutex);
        auto it = table.entries.find(id);
        if (it == table.entries.end()) return base::fail(fmt::format("there is no resource {}", id));
        released = std::move(it->second.object);
        table.entries.erase(it);
    }
    return {};
}

} // namespace shell::resources
