#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wktest {

// Roots added to the current user's Windows store of trusted roots, as a user trusts a CA
// there; taken out again with the object.
class UserRootStore {
public:
    explicit UserRootStore(const std::vector<std::string>& rootPems);

private:
    struct Closer {
        void operator()(void* store) const noexcept;
    };
    struct Remover {
        void operator()(const void* certificate) const noexcept;
    };
    std::unique_ptr<void, Closer> FStore;
    // Declared after the store, so removed before it is closed.
    std::vector<std::unique_ptr<const void, Remover>> FAdded;
};

} // namespace wktest
