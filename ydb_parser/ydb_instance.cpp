// Queries on expanded instance trees: paths, names, leaves, attributes and
// the enumerations of the "enum" attribute.
#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "ydb_db.h"

namespace {

std::string lower(const std::string& s) { return boost::algorithm::to_lower_copy(s); }

// Collects in depth-first order, parent before children, and goes on below a match, so nested
// matches are found too and the starting instance itself can be one. With caseSensitive off only
// the instance's name is lowered here, so wanted must come already lowered, as findChild does.
void findChildRec(YdbInstance* inst, const std::string& wanted, bool caseSensitive, bool byInstName,
                  InstancesList& out) {
    const std::string& own = (byInstName || inst->isLeaf()) ? inst->name : inst->nodeDesc->name;
    if (caseSensitive ? own == wanted : lower(own) == wanted) {
        out.push_back(inst);
    }
    for (const std::unique_ptr<YdbInstance>& child : inst->subItems) {
        if (child) {
            findChildRec(child.get(), wanted, caseSensitive, false, out);
        }
    }
}

// Tests the children, not inst: a call on an instance without children gives an empty list. The
// order is that of subItems, and the facade uses it as the field index.
void leafRec(YdbInstance* inst, InstancesList& out) {
    for (const std::unique_ptr<YdbInstance>& child : inst->subItems) {
        if (!child) {
            continue;
        }
        if (child->isLeaf()) {
            out.push_back(child.get());
        } else {
            leafRec(child.get(), out);
        }
    }
}

struct EnumEntry {
    std::string name;
    u_int32_t value;
    bool valid;
};

// Entries of exactly two parts (NAME=VALUE), in attribute order.
std::vector<EnumEntry> parseEnum(const std::string& text) {
    std::vector<EnumEntry> out;
    if (text.empty()) {
        return out;
    }
    std::vector<std::string> entries;
    boost::algorithm::split(entries, text, boost::algorithm::is_any_of(","));
    for (const std::string& e : entries) {
        std::vector<std::string> parts;
        boost::algorithm::split(parts, e, boost::algorithm::is_any_of("="));
        // In A=1,B,C=x the entry B is skipped, while C is kept with valid false: enumToInt then
        // reports a failure at that name instead of searching on.
        if (parts.size() != 2) {
            continue;
        }
        EnumEntry entry;
        entry.name = parts[0];
        entry.valid = ydb_str_to_u32(parts[1], &entry.value);
        out.push_back(entry);
    }
    return out;
}

}  // namespace

// Walks one path part per call. For a.b.c, first is a and rest is b.c, which the matching child
// resolves in turn. The first child with the name decides; if rest fails below it, later children
// of the same name are not tried.
YdbInstance* YdbInstance::getChildByPath(const std::string& path, bool isCaseSensitive) {
    if (path.empty()) {
        return this;
    }
    std::string p = isCaseSensitive ? path : lower(path);
    if (p[0] == '.') {
        p.erase(0, 1);
    }
    if (subItems.empty()) {
        return nullptr;
    }
    size_t dot = p.find('.');
    const std::string first = p.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : p.substr(dot + 1);
    for (const std::unique_ptr<YdbInstance>& child : subItems) {
        if (!child) {
            continue;
        }
        bool equal = isCaseSensitive ? child->name == first : lower(child->name) == first;
        if (equal) {
            return rest.empty() ? child.get() : child->getChildByPath(rest, isCaseSensitive);
        }
    }
    return nullptr;
}

InstancesList YdbInstance::findChild(const std::string& childName, bool isCaseSensitive, bool by_inst_name) {
    InstancesList out;
    findChildRec(this, isCaseSensitive ? childName : lower(childName), isCaseSensitive, by_inst_name, out);
    return out;
}

// Names are gathered from this instance up to the root and then reversed. For root.a.b, skipLevel
// 1 gives a.b; a level at or beyond the depth gives just the instance's own name, and a negative
// one counts as 0.
std::string YdbInstance::fullName(int32_t skipLevel) const {
    std::vector<const std::string*> names;
    for (const YdbInstance* i = this; i; i = i->parent) {
        names.push_back(&i->name);
    }
    std::reverse(names.begin(), names.end());
    if (skipLevel < 0) {
        skipLevel = 0;
    }
    if (static_cast<size_t>(skipLevel) >= names.size()) {
        return name;
    }
    std::string out;
    for (size_t k = static_cast<size_t>(skipLevel); k < names.size(); ++k) {
        if (!out.empty() || k > static_cast<size_t>(skipLevel)) {
            out += ".";
        }
        out += *names[k];
    }
    return out;
}

InstancesList YdbInstance::getLeafFields() {
    InstancesList out;
    leafRec(this, out);
    return out;
}

// An absent attribute and an empty one look the same to callers.
std::string YdbInstance::getAttr(const std::string& attrName) const {
    AttrsMap::const_iterator it = attrs.find(attrName);
    return it == attrs.end() ? std::string() : it->second;
}

void YdbInstance::setAttr(const std::string& attrName, const std::string& attrValue) { attrs[attrName] = attrValue; }

bool YdbInstance::isEnumExists() const { return !getAttr("enum").empty(); }

std::vector<u_int64_t> YdbInstance::getEnumValues() const {
    std::vector<u_int64_t> out;
    for (const EnumEntry& e : parseEnum(getAttr("enum"))) {
        if (e.valid) {
            out.push_back(e.value);
        }
    }
    return out;
}

// Enumerators are 32-bit, so a larger val cannot match and the list need not be parsed. Among
// entries of equal value the first one gives the name.
bool YdbInstance::intToEnum(u_int64_t val, std::string& valName) const {
    if (val > 0xFFFFFFFFULL) {
        return false;
    }
    for (const EnumEntry& e : parseEnum(getAttr("enum"))) {
        if (e.valid && e.value == val) {
            valName = e.name;
            return true;
        }
    }
    return false;
}

// A repeated name keeps its last valid value here, whereas enumToInt takes the first entry.
std::map<std::string, u_int64_t> YdbInstance::getEnumMap() const {
    std::map<std::string, u_int64_t> out;
    for (const EnumEntry& e : parseEnum(getAttr("enum"))) {
        if (e.valid) {
            out[e.name] = e.value;
        }
    }
    return out;
}

// val has a meaning only when the result is true.
bool YdbInstance::enumToInt(const std::string& name, u_int64_t& val) const {
    for (const EnumEntry& e : parseEnum(getAttr("enum"))) {
        if (e.name == name) {
            val = e.value;
            return e.valid;
        }
    }
    return false;
}
