// Writing a database back as XML, and the text dumps of definitions and
// instance trees.
#include <algorithm>
#include <cstdio>
#include <set>

#include "ydb_db.h"
#include "ydb_xml_parser.h"

namespace {

// Writes a bit count in the size notation that YdbParser::addr2int reads: the bytes of the whole
// dwords, a point, then the remaining bits. 72 bits give 72 / 32 * 4 = 8 and 72 % 32 = 8, so
// 0x8.8, which reads back as 8 * 8 + 8 = 72.
std::string sizeText(u_int32_t size) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%x.%u", size / 32 * 4, size % 32);
    return buf;
}

std::string quoted(const std::string& value) { return "\"" + encodeXml(value) + "\""; }

}  // namespace

// Works character by character on the input, so the ampersands it adds are not escaped again. The
// double quote has to be covered because quoted() puts the result between double quotes.
std::string encodeXml(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// The test also guards the cast: a negative count would become a huge size_t.
std::string indentString(int32_t i) { return i > 0 ? std::string(static_cast<size_t>(i), '\t') : std::string(); }

// Only name, description and subnode come from the members, because the name was trimmed, the
// description changed its line ends and the subnode takes the prefix. The rest, offset and size
// among them, is written from attrs as the text the loader stored, so mirrored or computed offsets
// do not get into the output.
std::string YdbField::toXml(const std::string& addPrefix) const {
    std::string out = "<field name=" + quoted(name) + " descr=" + quoted(YdbParser::descNativeToXml(desc));
    if (!subNode.empty()) {
        out += " subnode=" + quoted(addPrefix + subNode);
    }
    for (const AttrsMap::value_type& a : attrs) {
        if (a.first == "name" || a.first == "subnode" || a.first == "descr") {
            continue;
        }
        out += " " + encodeXml(a.first) + "=" + quoted(a.second);
    }
    return out + " />";
}

std::string YdbNode::toXml(const std::string& addPrefix) const {
    std::string out = "<node name=" + quoted(addPrefix + name) + " descr=" + quoted(YdbParser::descNativeToXml(desc));
    for (const AttrsMap::value_type& a : attrs) {
        if (a.first == "name" || a.first == "descr") {
            continue;
        }
        out += " " + encodeXml(a.first) + "=" + quoted(a.second);
    }
    out += " >\n";
    std::vector<const YdbField*> all;
    // Fields whose conditions dropped them at load time are written too, with inst_ifdef and
    // inst_if among their attributes, so the output can be loaded again under other defines.
    for (const FieldsList* list : {&fields, &condFields}) {
        for (const std::unique_ptr<YdbField>& f : *list) {
            all.push_back(f.get());
        }
    }
    // The cast fixes which signature is meant, which the template parameter of std::sort could not
    // tell from an overloaded name.
    std::sort(all.begin(), all.end(), static_cast<bool (*)(const YdbField*, const YdbField*)>(compareFieldsPtr));
    for (const YdbField* f : all) {
        // Reserved fields are fillers made by the loader, not definitions; a load that asks for
        // them makes them anew.
        if (!f->isReserved) {
            out += "\t" + f->toXml(addPrefix) + "\n";
        }
    }
    return out + "</node>";
}

std::string YdbConfig::toXml() const {
    std::string out = "<config ";
    for (const AttrsMap::value_type& a : attrs) {
        out += " " + encodeXml(a.first) + "=" + quoted(a.second);
    }
    if (enums.empty()) {
        return out + " />";
    }
    out += " >\n";
    for (const AttrsMap::value_type& e : enums) {
        out += "\t<enum  name=" + quoted(e.first) + " value=" + quoted(e.second) + " />\n";
    }
    return out + "</config>";
}

// With no names the whole database is written and the root arguments go unused; otherwise the
// output holds what getNodeDeps returns for the named nodes. A YdbException from there yields an
// empty string, with the reason in _lastError.
std::string Ydb::toXml(StringVector nodeNames, bool addRootNode, const std::string& rootName,
                       const std::string& addPrefix) {
    StringVector deps;
    try {
        for (const std::string& n : nodeNames) {
            StringVector d = getNodeDeps(n);
            deps.insert(deps.end(), d.begin(), d.end());
        }
    } catch (const YdbException& e) {
        _lastError = e.what();
        return std::string();
    }
    // Several nodes may need the same subnode; a definition written twice would be refused by
    // startNode as a duplicate.
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());

    std::string out = "<NodesDefinition>\n";
    for (const std::unique_ptr<YdbConfig>& c : configs) {
        out += c->toXml() + "\n";
    }
    out += "<info source_doc_name=" + quoted(srcDocName) + " source_doc_ver=" + quoted(srcDocVer) + " />\n";
    if (nodeNames.empty()) {
        for (const NodesMap::value_type& n : nodesMap) {
            out += n.second->toXml(addPrefix);
        }
    } else {
        u_int32_t maxSize = 0;
        for (const std::string& n : deps) {
            const YdbNode* node = nodesMap.at(n).get();
            out += node->toXml(addPrefix) + "\n\n";
            maxSize = std::max(maxSize, node->size);
        }
        // The wrapper is a node called root with one field, whose subnode is a union of the
        // requested nodes, placed at offset 0. Both take the largest size found: nodes of 64 and
        // 96 bits give 0xc.0. On loading, endField reads rootNode from that field's subnode.
        if (addRootNode) {
            const std::string max = sizeText(maxSize);
            out += "<node name=\"root\" size=\"" + max + "\" descr=\"\" >\n";
            out += "\t<field name=" + quoted(rootName) + " size=\"" + max +
                   "\" subnode=" + quoted(addPrefix + rootName) + " descr=\"\" />\n";
            out += "</node>\n\n";
            out += "<node name=" + quoted(addPrefix + rootName) + " size=\"" + max +
                   "\" attr_is_union=\"1\" descr=\"\" >\n";
            for (const std::string& n : nodeNames) {
                out += "\t<field name=" + quoted(n) + " offset=\"0x0.0\" size=\"" + sizeText(nodesMap.at(n)->size) +
                       "\" subnode=" + quoted(addPrefix + n) + " descr=\"\" />\n";
            }
            out += "</node>\n";
        }
    }
    return out + "</NodesDefinition>\n";
}

// --- printing ---------------------------------------------------------------------------------------

void YdbInstance::print(int32_t indent) const {
    // Bit offsets are shown as the dword's byte address and the bit in it: 40 prints as 0x4.8.
    std::printf("%sfullName: %s, offset: 0x%x.%d, size: 0x%x.%d, isNode:%d\n", indentString(indent).c_str(),
                fullName(0).c_str(), offset / 32 * 4, static_cast<int>(offset % 32), size / 32 * 4,
                static_cast<int>(size % 32), isNode() ? 1 : 0);
    if (isNode()) {
        for (const std::unique_ptr<YdbInstance>& c : subItems) {
            if (c) {
                c->print(indent + 1);
            }
        }
    }
}

void YdbField::print(int32_t indent) const {
    std::printf(
        "%s- FIELD - Name: %s offset: %s size: %s low_bound: %u high_bound: %u sub_node: %s "
        "isReserved: %d\n",
        indentString(indent).c_str(), name.c_str(), sizeText(offset).c_str(), sizeText(size).c_str(), lowBound,
        highBound, subNode.c_str(), isReserved ? 1 : 0);
}

void YdbNode::print(int32_t indent) const {
    const std::string ind = indentString(indent);
    std::printf("%s+ Node Name: %s size: %s isUnion: %d Description: %s\n", ind.c_str(), name.c_str(),
                sizeText(size).c_str(), isUnion ? 1 : 0, desc.c_str());
    std::printf("%sFields:\n", ind.c_str());
    // Fields dropped by their conditions are in condFields and do not show up here.
    for (const std::unique_ptr<YdbField>& f : fields) {
        f->print(indent + 1);
    }
}

void YdbConfig::print(int32_t indent) const {
    const std::string ind = indentString(indent);
    const std::string inner = indentString(indent + 1);
    std::printf("%sAttributes:\n", ind.c_str());
    for (const AttrsMap::value_type& a : attrs) {
        std::printf("%s%s - %s\n", inner.c_str(), a.first.c_str(), a.second.c_str());
    }
    std::printf("%sEnums:\n", ind.c_str());
    for (const AttrsMap::value_type& e : enums) {
        std::printf("%s%s - %s\n", inner.c_str(), e.first.c_str(), e.second.c_str());
    }
}

void Ydb::print(int32_t indent) const {
    const std::string ind = indentString(indent);
    const std::string rule(37, '-');
    std::printf("%sInclude paths: \n", ind.c_str());
    for (const std::string& p : includePaths) {
        std::printf("%s%s\n", indentString(indent + 1).c_str(), p.c_str());
    }
    std::printf("%sIs Big Endian Arrays: %d\n", ind.c_str(), bigEndianArr ? 1 : 0);
    std::printf("%s\n", rule.c_str());
    std::printf("%sConfigs: \n", ind.c_str());
    for (const std::unique_ptr<YdbConfig>& c : configs) {
        c->print(indent + 1);
    }
    std::printf("%s\n", rule.c_str());
    std::printf("%sNodes\n", ind.c_str());
    for (const NodesMap::value_type& n : nodesMap) {
        n.second->print(indent + 1);
    }
}
