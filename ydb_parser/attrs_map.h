// The attribute map of register-database elements: names to value texts,
// iterated in ascending name order (names compared bytewise).
//
// A database holds one such map per node, field and instance, most with a
// handful of entries; as a node-based map each entry was an allocation of
// its own, which made up much of the cost of loading and expanding. Here the
// entries are one sorted array: one allocation per map, lookups by binary
// search. Inserting a single entry moves the entries after it, so lists
// that arrive in any order (the attributes of a tag, the enumerators of a
// block) are built with assign(), which sorts once.
#ifndef YDB_PARSER_ATTRS_MAP_H
#define YDB_PARSER_ATTRS_MAP_H

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class AttrsMap {
public:
    typedef std::string key_type;
    typedef std::string mapped_type;
    typedef std::pair<std::string, std::string> value_type;
    typedef std::vector<value_type>::iterator iterator;
    typedef std::vector<value_type>::const_iterator const_iterator;
    typedef std::size_t size_type;

    AttrsMap() = default;
    // Of entries with equal names the first is kept, as a std::map would.
    AttrsMap(std::initializer_list<value_type> init) { assign(init.begin(), init.end()); }
    template <class InputIt>
    AttrsMap(InputIt first, InputIt last) {
        assign(first, last);
    }
    AttrsMap& operator=(std::initializer_list<value_type> init) {
        assign(init.begin(), init.end());
        return *this;
    }

    // Replaces the contents with the entries of [first, last), whose
    // elements have a first and a second that make strings; of equal names
    // the first is kept.
    template <class InputIt>
    void assign(InputIt first, InputIt last) {
        entries_.clear();
        if constexpr (std::is_base_of<std::forward_iterator_tag,
                                      typename std::iterator_traits<InputIt>::iterator_category>::value) {
            entries_.reserve(static_cast<size_t>(std::distance(first, last)));
        }
        for (; first != last; ++first) {
            entries_.emplace_back(first->first, first->second);
        }
        sortKeepingFirst();
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    size_type size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    void reserve(size_type n) { entries_.reserve(n); }

    iterator find(std::string_view name) {
        iterator it = lowerBound(name);
        return it != entries_.end() && it->first == name ? it : entries_.end();
    }
    const_iterator find(std::string_view name) const {
        const_iterator it = lowerBound(name);
        return it != entries_.end() && it->first == name ? it : entries_.end();
    }
    size_type count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
    const std::string& at(std::string_view name) const {
        const_iterator it = find(name);
        if (it == end()) {
            throw std::out_of_range("AttrsMap::at");
        }
        return it->second;
    }
    std::string& at(std::string_view name) {
        return const_cast<std::string&>(static_cast<const AttrsMap*>(this)->at(name));
    }

    // Inserts (name, value) unless the name is present; the iterator points
    // at the entry of that name.
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& name, V&& value) {
        std::string_view key(name);
        iterator it = lowerBound(key);
        if (it != entries_.end() && it->first == key) {
            return {it, false};
        }
        it = entries_.emplace(it, std::string(std::forward<K>(name)), std::string(std::forward<V>(value)));
        return {it, true};
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert(value_type&& entry) {
        return emplace(std::move(entry.first), std::move(entry.second));
    }
    template <class K>
    std::string& operator[](K&& name) {
        return emplace(std::forward<K>(name), std::string()).first->second;
    }

    friend bool operator==(const AttrsMap& a, const AttrsMap& b) { return a.entries_ == b.entries_; }
    friend bool operator!=(const AttrsMap& a, const AttrsMap& b) { return !(a == b); }

private:
    static bool nameLess(const value_type& e, std::string_view name) { return std::string_view(e.first) < name; }

    iterator lowerBound(std::string_view name) {
        return std::lower_bound(entries_.begin(), entries_.end(), name, nameLess);
    }
    const_iterator lowerBound(std::string_view name) const {
        return std::lower_bound(entries_.begin(), entries_.end(), name, nameLess);
    }

    void sortKeepingFirst() {
        // Most names of one element differ in their first character.
        auto less = [](const value_type& a, const value_type& b) {
            const unsigned char ca = static_cast<unsigned char>(a.first.c_str()[0]);
            const unsigned char cb = static_cast<unsigned char>(b.first.c_str()[0]);
            return ca != cb ? ca < cb : a.first < b.first;
        };
        if (std::is_sorted(entries_.begin(), entries_.end(), less)) {
            // Ascending already (or equal names side by side).
        } else if (entries_.size() <= 16) {
            // Insertion sort: stable, and without the buffer of stable_sort.
            for (size_t i = 1; i < entries_.size(); ++i) {
                if (!less(entries_[i], entries_[i - 1])) {
                    continue;
                }
                value_type moving = std::move(entries_[i]);
                size_t j = i;
                for (; j > 0 && less(moving, entries_[j - 1]); --j) {
                    entries_[j] = std::move(entries_[j - 1]);
                }
                entries_[j] = std::move(moving);
            }
        } else {
            std::stable_sort(entries_.begin(), entries_.end(), less);
        }
        auto same = [](const value_type& a, const value_type& b) {
            return a.first.c_str()[0] == b.first.c_str()[0] && a.first == b.first;
        };
        entries_.erase(std::unique(entries_.begin(), entries_.end(), same), entries_.end());
    }

    std::vector<value_type> entries_;
};

#endif
