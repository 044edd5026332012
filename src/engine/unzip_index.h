#pragma once
// The members of an opened archive by name, as an extraction's file spec names
// them: exactly ("\" read as "/"), else without regard to the case of a-z.
// Two tables of member numbers and no string per member: a candidate's name is
// made again from its record to be compared, which costs less than holding a
// million names twice over.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace engine {

class MemberNames {
public:
    // Room for `members` members, numbered from 0, each then added once.
    void Reserve(std::size_t members);
    void Add(std::uint32_t index, std::string_view name);

    // Appends every member named `wanted` exactly, or failing that every one
    // named so but for the case of a-z; false when there is none. `nameOf`
    // gives a member's name (the view lasts until its next call).
    bool Find(std::string_view wanted, const std::function<std::string_view(std::uint32_t)>& nameOf,
              std::vector<std::uint32_t>& out) const;

private:
    std::vector<std::uint32_t> exact_, folded_;  // member + 1 at its hash's place or after it; 0 where none
};

}  // namespace engine
