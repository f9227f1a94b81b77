#pragma once
// Resources the page makes through the shell's services (images, menus and
// their items, trays), named to the page by a number. An id is never used
// twice in a run, so a closed or foreign id is refused, never mistaken for
// another resource.
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace shell::resources {

using Id = std::uint64_t;

// At most this many resources live at once; the page must close what it
// no longer needs.
inline constexpr std::size_t max_live = 10'000;

struct Entry {
    std::type_index type = typeid(void);
    std::string_view kind; // "image", "menu", ... for the page's error texts
    std::shared_ptr<void> object;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<Id, Entry> entries;
    Id next = 1; // ids stay below 2^53, exact in the page's numbers
};

base::Result<Id> add_entry(Table& table, Entry entry);
// The object of resource `id` when it is of `type`. The kind is checked
// under the lock, before the object is shared: a caller that asked with the
// wrong id never holds another kind's object, and so can never be the one
// that releases it on its own thread.
base::Result<std::shared_ptr<void>> find_object(Table& table, Id id, std::type_index type, std::string_view wanted);
// Releases the resource: the table's reference goes; whoever still holds
// the object (a shown menu, a tray) keeps it until done.
base::Result<void> close(Table& table, Id id);

template <class T>
base::Result<Id> add(Table& table, std::shared_ptr<T> object, std::string_view kind) {
    return add_entry(table, Entry{typeid(T), kind, std::move(object)});
}

// The resource as a T; "resource {id} is of kind {kind}, not {wanted}" when it is
// another kind, "there is no resource {id}" when none (or a closed one).
template <class T>
base::Result<std::shared_ptr<T>> get(Table& table, Id id, std::string_view wanted) {
    return std::static_pointer_cast<T>(TRY(find_object(table, id, typeid(T), wanted)));
}

} // namespace shell::resources
