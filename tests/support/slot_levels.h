// Integer CLASS levels whose hashes meet, for tests of the stores that find a level by a
// hash slot (the reader's recent cells, the getter's recent formatted texts).
#pragma once
#include <cstddef>
#include <map>
#include <vector>

// Integer levels 1, 2, ... grouped by `home` (a level's slot): the first `sets` groups of
// at least `size` levels, `size` levels of each.
template <class Home>
std::vector<double> levels_sharing_slots(std::size_t sets, std::size_t size, Home home)
{
    std::map<int, std::vector<double>> by_slot;
    std::vector<double> out;
    for (int i = 1; out.size() < sets * size && i < 1000000; ++i) {
        auto& group = by_slot[home(i)];
        group.push_back(i);
        if (group.size() == size) out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}
