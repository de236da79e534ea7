// Definitions, address helpers and layout expansion of register databases.
#include "ydb_db.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>

#include "buf_ops.h"

namespace {

// evalExpr uses this to choose between a variable lookup and an expression: "ARR_IDX" is looked
// up, while "4" or "A+1" goes to ydbExpr.
bool isIdentifier(const std::string& s) {
    if (s.empty()) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!(alpha || (i > 0 && digit))) {
            return false;
        }
    }
    return true;
}

std::string hexDotBits(u_int32_t size) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%x.%d", size / 32 * 4, static_cast<int>(size % 32));
    return buf;
}

// Texts longer than this after substitution are refused: only references
// that expand into further references can grow a text this far.
const size_t MAX_EXPANDED_TEXT = 1U << 20;

}  // namespace

int32_t dword(int32_t bits) {
    // Division truncates toward zero, so a negative position inside a dword needs one more step
    // down: -8 gives q 0, then -1, and the byte address -4.
    int32_t q = bits / 32;
    if (bits % 32 != 0 && bits < 0) {
        --q;
    }
    return q * 4;
}

int32_t startBit(int32_t bits) { return bits % 32; }

std::string formatAddr(u_int32_t offs, u_int32_t size) {
    int32_t o = static_cast<int32_t>(offs);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "0x%x.%u:%u", static_cast<unsigned>(dword(o)), static_cast<unsigned>(startBit(o)),
                  static_cast<unsigned>(size));
    return buf;
}

bool compareFieldsPtr(const YdbField* a, const YdbField* b) { return a->offset < b->offset; }

bool compareFieldsPtr(const YdbInstance* a, const YdbInstance* b) { return a->offset < b->offset; }

namespace {

bool instanceOffsetLess(const std::unique_ptr<YdbInstance>& a, const std::unique_ptr<YdbInstance>& b) {
    return compareFieldsPtr(a.get(), b.get());
}

// Room for the elements of a node's fields, made once instead of growing
// the list field by field. A bound that does not fit the bound of one
// expansion is left to the expansion to refuse.
void reserveElements(InstancePtrList& list, const YdbNode& node) {
    u_int64_t n = 0;
    for (const std::unique_ptr<YdbField>& f : node.fields) {
        n += f->arrayLen() == 0 ? 1 : f->arrayLen();
    }
    if (n <= Ydb::MAX_INSTANCES) {
        list.reserve(static_cast<size_t>(n));
    }
}

void appendAll(InstancePtrList& to, InstancePtrList from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// The offset counts from the root of the layout, not from the parent, so buf has to begin at the
// root's first bit.
u_int64_t YdbInstance::popBuf(const u_int8_t* buf) const { return pop_from_buf(buf, offset, size); }

void YdbInstance::pushBuf(u_int8_t* buf, u_int64_t value) const { push_to_buf(buf, offset, size, value); }

Ydb::~Ydb() {
    // The definitions are freed in the order of their addresses, about the
    // order in which the loader made them: in the map's order of names the
    // walk over a large database jumps across its memory, and freeing it
    // took longer than a fifth of loading it.
    std::vector<std::unique_ptr<YdbNode>> nodes;
    nodes.reserve(nodesMap.size());
    for (NodesMap::value_type& n : nodesMap) {
        nodes.push_back(std::move(n.second));
    }
    std::sort(nodes.begin(), nodes.end(), [](const std::unique_ptr<YdbNode>& a, const std::unique_ptr<YdbNode>& b) {
        return std::less<const YdbNode*>()(a.get(), b.get());
    });
    nodes.clear();
}

// Builds the root by hand, since it has no field, and lets createInstance expand each field below
// it. The caller owns the returned tree. On an exception the unique_ptr frees the partial tree;
// success doesn't clear an earlier _lastError.
YdbInstance* Ydb::createLayout(const std::string& rootNodeName, bool isExprEval, YdbProgress* progressObj,
                               int32_t depth) {
    try {
        NodesMap::iterator it = nodesMap.find(rootNodeName);
        if (it == nodesMap.end()) {
            throw YdbException("Can't find definition for node \"" + rootNodeName + "\"");
        }
        YdbNode* node = it->second.get();
        Expansion expansion{rootNodeName, 0};
        struct Scope {
            Expansion*& slot;
            ~Scope() { slot = nullptr; }
        } scope{_expansion};
        // createInstance counts into this local at every level of the recursion. Scope sets the
        // pointer back to null on return and on a throw, so it doesn't outlive its object.
        _expansion = &expansion;
        std::unique_ptr<YdbInstance> root(new YdbInstance);
        root->nodeDesc = node;
        root->name = node->name;
        root->offset = 0;
        root->size = node->size;
        root->attrs = node->attrs;

        // A depth of 1 creates the root's fields with depth 0, which stops them from expanding
        // further; -1 is passed down unchanged and so never runs out.
        if ((depth == -1 || depth > 0) && !node->fields.empty()) {
            reserveElements(root->subItems, *node);
            for (const std::unique_ptr<YdbField>& f : node->fields) {
                appendAll(root->subItems, createInstance(f.get(), root.get(), AttrsMap(), isExprEval, progressObj,
                                                         depth == -1 ? -1 : depth - 1));
            }
        }

        // These attributes belong to the database's root node. They are applied last, because
        // their paths are looked up in the finished tree.
        if (rootNodeName == rootNode) {
            for (const InstanceAttrs::value_type& ia : instAttrs) {
                const std::string& key = ia.first;
                size_t dot = key.find('.');
                std::string path = dot == std::string::npos ? std::string() : key.substr(dot + 1);
                YdbInstance* target = root->getChildByPath(path, true);
                if (!target) {
                    throw YdbException("Can't find instance path (" + key + ") defined in <instance_ops> section");
                }
                for (const AttrsMap::value_type& a : ia.second) {
                    target->setAttr(a.first, a.second);
                }
            }
        }
        return root.release();
    } catch (YdbException& e) {
        _lastError = e.what();
    } catch (...) {
        _lastError = "Unknown error occurred";
    }
    return nullptr;
}

// Expands one field into an instance per array element, recursing into the sub-node. vars is taken
// by value: definitions made here reach the children, but not the caller or the sibling fields.
InstancePtrList Ydb::createInstance(YdbField* fieldDesc, YdbInstance* parent, AttrsMap vars, bool isExprEval,
                                    YdbProgress* progressObj, int32_t depth) {
    if (progressObj) {
        progressObj->progress(0, 0);
    }
    const std::string parentName = parent ? parent->name : std::string();
    if (fieldDesc->offset == YdbField::NOT_PLACED) {
        throw YdbException("Field (" + fieldDesc->name + ") of (" + parentName + ") has no offset");
    }
    // The element size is 0 when there are more elements than bits, such as 4 bits over bounds 0
    // to 7, or when bounds 0 to 0xFFFFFFFF wrap the count to 0.
    if (fieldDesc->isArray() && fieldDesc->eSize() == 0) {
        throw YdbException("Field (" + fieldDesc->name + ") of (" + parentName + ") has " +
                           std::to_string(fieldDesc->arrayLen()) + " array elements in " +
                           std::to_string(fieldDesc->size) + " bits");
    }

    InstancePtrList result;
    const u_int32_t count = fieldDesc->arrayLen();
    if (count <= MAX_INSTANCES) {
        result.reserve(count);
    }
    for (u_int32_t i = 0; i < count; ++i) {
        // The count covers all levels below the root. Instance number MAX_INSTANCES still passes
        // and the next is refused. Calls made outside createLayout aren't counted.
        if (_expansion && ++_expansion->instances > MAX_INSTANCES) {
            throw YdbException("Node (" + _expansion->nodeName + ") expands into more than " +
                               std::to_string(MAX_INSTANCES) + " instances");
        }
        std::unique_ptr<YdbInstance> inst(new YdbInstance);
        inst->fieldDesc = fieldDesc;
        if (!fieldDesc->subNode.empty()) {
            NodesMap::iterator it = nodesMap.find(fieldDesc->subNode);
            if (it == nodesMap.end()) {
                throw YdbException("Can't find the definition for subnode: " + fieldDesc->subNode +
                                   " of field: " + fieldDesc->name);
            }
            inst->nodeDesc = it->second.get();
        }
        inst->name = fieldDesc->name;
        inst->size = fieldDesc->eSize();
        inst->arrIdx = 0;
        inst->parent = parent;
        if (fieldDesc->isArray()) {
            // The name shows the declared index and arrIdx the zero-based one: with lowBound 4 the
            // first element is "[4]" with arrIdx 0.
            inst->name += "[" + std::to_string(i + fieldDesc->lowBound) + "]";
            inst->arrIdx = i;
        }
        // A leaf of an unreadable width is named as such before its
        // placement is checked: a 48-bit field is not merely misaligned.
        // Gap fillers may span several dwords; they are never read.
        if (!inst->nodeDesc && !fieldDesc->isReserved && !buf_field_size_supported(inst->size)) {
            const u_int32_t at = fieldDesc->offset + (parent ? parent->offset : 0) + i * inst->size;
            throw YdbException("Field (" + inst->fullName(0) + ") " + formatAddr(at, inst->size) + " has " +
                               std::to_string(inst->size) + " bits: a leaf field holds at most 32 bits, or 64");
        }
        inst->offset = calcArrOffset(fieldDesc, parent, i);

        if (inst->nodeDesc) {
            // A node inside itself has no finite layout.
            for (const YdbInstance* a = parent; a; a = a->parent) {
                // Definitions are compared by pointer up to the root, whose nodeDesc createLayout
                // has set, so a node that reaches itself through several others is caught as well.
                if (a->nodeDesc == inst->nodeDesc) {
                    throw YdbException("Node (" + inst->nodeDesc->name +
                                       ") contains itself through field: " + inst->fullName(0));
                }
            }
        }

        if (isExprEval) {
            try {
                // These three are set before defineFieldVars runs, so the field's own variables
                // can refer to them. They overwrite inherited values of the same names for each
                // element.
                vars["NAME"] = inst->name;
                vars["ARR_IDX"] = std::to_string(inst->arrIdx);
                u_int32_t sb = inst->offset % 32;
                char bn[64];
                // BN is the bit range inside the dword where the field starts, high bit first:
                // offset 40 and size 8 give "[15:8]".
                std::snprintf(bn, sizeof(bn), "[%d:%d]", static_cast<int32_t>(sb + inst->size - 1),
                              static_cast<int32_t>(sb));
                vars["BN"] = bn;
                defineFieldVars(fieldDesc, inst.get(), vars);
                for (const AttrsMap::value_type& a : fieldDesc->attrs) {
                    if (a.first == "variables") {
                        continue;
                    }
                    inst->attrs[a.first] = evalExpr(a.second, &vars);
                }
                inst->vars = vars;
            } catch (YdbException& e) {
                // The children are created after this try block, so a failure deep in the tree
                // gets its full name once instead of once per level.
                throw YdbException("Failed to evaluate expression for field: " + inst->fullName(0) + " : " + e.what());
            }
        } else {
            inst->attrs = fieldDesc->attrs;
        }

        // The ends are compared in 64 bits, since offset plus size can pass 2^32. In a 64-bit
        // parent at 0, offset 56 has room for 8 bits but not 16.
        if (parent &&
            static_cast<u_int64_t>(inst->offset) + inst->size > static_cast<u_int64_t>(parent->offset) + parent->size) {
            throw YdbException("Field (" + inst->name + ") " + formatAddr(inst->offset, inst->size) +
                               " crosses its parent node (" + parent->name + ") " +
                               formatAddr(parent->offset, parent->size) + " boundaries");
        }

        YdbNode* node = inst->nodeDesc;
        if (node && !node->fields.empty() && (depth == -1 || depth > 0)) {
            if (inst->size != node->size) {
                node->size = inst->size;
            }
            reserveElements(inst->subItems, *node);
            for (const std::unique_ptr<YdbField>& f : node->fields) {
                appendAll(inst->subItems, createInstance(f.get(), inst.get(), vars, isExprEval, progressObj,
                                                         depth == -1 ? -1 : depth - 1));
            }
            // Once sorted by offset, comparing neighbours is enough: if each item ends at or
            // before the start of the next, no two overlap. Union members share bits, so they are
            // sorted but not checked.
            std::sort(inst->subItems.begin(), inst->subItems.end(), instanceOffsetLess);
            if (!node->isUnion) {
                for (size_t k = 1; k < inst->subItems.size(); ++k) {
                    const YdbInstance* prev = inst->subItems[k - 1].get();
                    const YdbInstance* cur = inst->subItems[k].get();
                    if (cur->offset < static_cast<u_int64_t>(prev->offset) + prev->size) {
                        throw YdbException("Field (" + cur->name + ") (" + formatAddr(cur->offset, cur->size) +
                                           ") overlaps with (" + prev->name + ") (" +
                                           formatAddr(prev->offset, prev->size) + ")");
                    }
                }
            }
        }
        result.push_back(std::move(inst));
    }
    // The order is by offset, not by index: four 8-bit elements placed downward from bit 24 come
    // back as elements 3, 2, 1, 0. Code that needs the index has to read arrIdx.
    std::sort(result.begin(), result.end(), instanceOffsetLess);
    return result;
}

u_int32_t Ydb::calcArrOffset(const YdbField* fieldDesc, const YdbInstance* parent, u_int32_t arrIdx) {
    const u_int32_t parentOffset = parent ? parent->offset : 0;
    const u_int32_t e = fieldDesc->eSize();
    const u_int32_t base = fieldDesc->offset + parentOffset;
    // Elements of a dword or more are laid out upward whatever bigEndianArr says, and must be
    // whole dwords at dword positions, so 64-bit elements pass and 48-bit ones throw.
    if (e >= 32) {
        if (e % 32 != 0 || parentOffset % 32 != 0 || fieldDesc->offset % 32 != 0) {
            throw YdbException("Field " + fieldDesc->name + " isn't dword aligned");
        }
        return base + arrIdx * e;
    }
    if (!bigEndianArr) {
        return base + arrIdx * e;
    }
    // Elements run downward inside the dword; an element that falls n dwords
    // below the base's dword moves up by 2n dwords. Signed 32-bit positions.
    const int32_t offs = static_cast<int32_t>(base - arrIdx * e);
    // With base 24 and 8-bit elements, element 3 lands on 0 and n is 0. Element 4 gives offs -8 in
    // the dword at -4, so n is 1 and the result is -8 + 64 = 56, bit 24 of the next dword.
    const int64_t diff = static_cast<int64_t>(dword(static_cast<int32_t>(base))) - dword(offs);
    const u_int32_t n = static_cast<u_int32_t>((diff < 0 ? -diff : diff) / 4);
    return static_cast<u_int32_t>(offs) + 64U * n;
}

// Adds the NAME=VALUE entries of the "variables" attribute to vars, replacing inherited ones of
// the same name. createInstance calls it before evaluating the other attributes, so they can use
// the results.
void Ydb::defineFieldVars(const YdbField* fieldDesc, const YdbInstance* inst, AttrsMap& vars) {
    AttrsMap::const_iterator it = fieldDesc->attrs.find("variables");
    std::string text = it == fieldDesc->attrs.end() ? std::string() : it->second;
    boost::algorithm::trim(text);
    if (text.empty()) {
        return;
    }
    static const boost::regex aroundEquals("\\s*=\\s*");
    static const boost::regex blanks("\\s+");
    // Blanks around = go first, or the next step would cut an entry apart: "w = 8 n = 2" becomes
    // "w=8 n=2" and then "w=8,n=2". A value therefore can't contain blanks.
    text = boost::regex_replace(text, aroundEquals, "=");
    text = boost::regex_replace(text, blanks, ",");

    std::vector<std::string> entries;
    boost::algorithm::split(entries, text, boost::algorithm::is_any_of(","));
    AttrsMap pairs;
    for (const std::string& entry : entries) {
        std::vector<std::string> parts;
        boost::algorithm::split(parts, entry, boost::algorithm::is_any_of("="));
        if (parts.size() != 2) {
            throw YdbException("Can't parse variables of field: " + inst->fullName(0) +
                               " can't parse the variables: " + text + " : " + entry);
        }
        pairs[parts[0]] = parts[1];
    }
    // All raw texts are stored before the first is evaluated, so an entry can refer to one that
    // sorts after it: with a=$(b) and b=3, a becomes 3. An entry x=$(x) finds itself, not the
    // inherited x, and runs into the substitution limit.
    for (const AttrsMap::value_type& p : pairs) {
        vars[p.first] = p.second;
    }
    for (const AttrsMap::value_type& p : pairs) {
        vars[p.first] = evalExpr(p.second, &vars);
    }
}

// Replaces the leftmost reference, then searches again from the start, so references inside a
// replacement are expanded too. With ARR_IDX 2, "lane$(ARR_IDX)" becomes "lane2".
std::string Ydb::evalExpr(std::string expr, AttrsMap* vars) {
    if (expr.find('$') == std::string::npos) {
        return expr;
    }
    const std::string original = expr;
    unsigned substitutions = 0;
    for (;;) {
        size_t dollar = expr.find('$');
        if (dollar == std::string::npos || dollar + 1 >= expr.size() || expr[dollar + 1] != '(') {
            return expr;
        }
        size_t close = expr.find(')', dollar + 2);
        if (close == std::string::npos || close == dollar + 2) {
            return expr;
        }
        const std::string inner = expr.substr(dollar + 2, close - dollar - 2);
        std::string replacement;
        if (isIdentifier(inner)) {
            AttrsMap::const_iterator it;
            if (!vars || (it = vars->find(inner)) == vars->end()) {
                throw YdbException("Can't find the variable: " + inner);
            }
            replacement = it->second;
        } else {
            ydbExpr.setVars(vars);
            const char* p = inner.c_str();
            u_int64_t value = 0;
            int rc = ydbExpr.expr(&p, &value);
            if (rc < 0) {
                throw YdbException("Error evaluating expression " + expr + " : " + YdbExpr::statusStr(rc));
            }
            replacement = std::to_string(value);
        }
        // Variables in a cycle may replace one another at constant length, which only this count
        // stops; others lengthen the text with each step and can reach the size limit first.
        if (++substitutions > MAX_SUBSTITUTIONS) {
            throw YdbException("Substitution in " + original + " doesn't end: more than " +
                               std::to_string(MAX_SUBSTITUTIONS) +
                               " references replaced (variables that refer to each other?)");
        }
        expr = expr.substr(0, dollar) + replacement + expr.substr(close + 1);
        if (expr.size() > MAX_EXPANDED_TEXT) {
            throw YdbException("Substitution in " + original + " grew beyond " + std::to_string(MAX_EXPANDED_TEXT) +
                               " characters (variables that refer to each other?)");
        }
    }
}

// The element size of a field must equal the size of the node it refers to: 128 bits over bounds 0
// to 3 need a 32-bit node. References to undefined nodes are passed over here; createInstance
// throws for them.
bool Ydb::checkInstSizeConsistency() {
    for (const NodesMap::value_type& n : nodesMap) {
        const YdbNode* node = n.second.get();
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            if (f->subNode.empty()) {
                continue;
            }
            NodesMap::const_iterator sub = nodesMap.find(f->subNode);
            if (sub == nodesMap.end()) {
                continue;
            }
            // The count is tested as well because a wrapped count makes eSize 0, which would match
            // a node of size 0.
            if (f->eSize() != sub->second->size || f->arrayLen() == 0) {
                _lastError = "Node (" + sub->second->name + ") size " + hexDotBits(sub->second->size) +
                             " is not consistent with the instance (" + node->name + "->" + f->name + ") size " +
                             hexDotBits(f->size);
                return false;
            }
        }
    }
    return true;
}

void Ydb::collectNodeDeps(const std::string& nodeName, std::vector<std::string>& stack, std::set<std::string>& deps) {
    NodesMap::const_iterator it = nodesMap.find(nodeName);
    if (it == nodesMap.end()) {
        throw YdbException("Can't find node definition for: " + nodeName);
    }
    // The stack holds the path from the starting node to this one; a field that leads back onto it
    // closes a cycle, which createInstance couldn't expand either.
    stack.push_back(nodeName);
    for (const std::unique_ptr<YdbField>& f : it->second->fields) {
        if (f->subNode.empty()) {
            continue;
        }
        if (std::find(stack.begin(), stack.end(), f->subNode) != stack.end()) {
            throw YdbException("Node (" + f->subNode + ") contains itself through field: " + nodeName + "." + f->name);
        }
        // A node already listed has had its own contents collected (or is
        // on the stack, which was refused above).
        if (deps.insert(f->subNode).second) {
            collectNodeDeps(f->subNode, stack, deps);
        }
    }
    // Without this a finished node would look like an ancestor to what follows, and two fields
    // using the same node would be refused as a cycle.
    stack.pop_back();
}

// The result includes nodeName itself and is sorted by name, not by order of dependency. Unlike
// createLayout, it lets the YdbException for a missing node or a cycle reach the caller.
StringVector Ydb::getNodeDeps(const std::string& nodeName) {
    std::set<std::string> deps;
    std::vector<std::string> stack;
    deps.insert(nodeName);
    collectNodeDeps(nodeName, stack, deps);
    return StringVector(deps.begin(), deps.end());
}
