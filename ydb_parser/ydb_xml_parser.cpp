// XML register-database loader.
#include "ydb_xml_parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/path.hpp>

const char* const YdbParser::TAG_NODES_DEFINITION = "NodesDefinition";
const char* const YdbParser::TAG_RCS_HEADERS = "RCSheaders";
const char* const YdbParser::TAG_CONFIG = "config";
const char* const YdbParser::TAG_ENUM = "enum";
const char* const YdbParser::TAG_INCLUDE = "include";
const char* const YdbParser::TAG_INFO = "info";
const char* const YdbParser::TAG_NODE = "node";
const char* const YdbParser::TAG_FIELD = "field";
const char* const YdbParser::TAG_INSTANCE_OPS = "instance_ops";
const char* const YdbParser::TAG_INSTANCE_OP_ATTR_REPLACE = "attr_replace";
const char* const YdbParser::TAG_ATTR_ENUM = "enum";
const char* const YdbParser::TAG_ATTR_BIG_ENDIAN = "big_endian_arr";
const char* const YdbParser::TAG_ATTR_INCLUDE_PATH = "include_path";

namespace {

// Optional sign, then decimal digits, within the signed 32-bit range.
bool parseSigned32(const std::string& text, int32_t* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) {
            return false;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

u_int32_t parseBound(const std::string& text, const char* attr) {
    u_int32_t v = 0;
    if (!text.empty() && !ydb_str_to_u32(text, &v, 10)) {
        throw YdbException(std::string("Invalid ") + attr + " value: \"" + text + "\"");
    }
    return v;
}

std::string shortened(const std::string& name) {
    return name.size() > 64 ? name.substr(0, 64) + "..." : name;
}

void checkNameLength(const std::string& name, const char* what) {
    if (name.size() > YdbParser::MAX_NAME_LEN) {
        throw YdbException(std::string(what) + " name is longer than " +
                           std::to_string(YdbParser::MAX_NAME_LEN) + " characters: \"" +
                           shortened(name) + "\"");
    }
}

} // namespace

YdbParser::YdbParser(const std::string& fileName, Ydb* ydbCtxt, bool addReserved,
                     YdbProgress* progressObj, bool strict)
    : _ydbCtxt(ydbCtxt), _xmlParser(XML_ParserCreate(nullptr)),
      _fileName(fileName), _addReserved(addReserved), _progressCnt(0), _progressObj(progressObj),
      _strict(strict), _instanceOps(false), _tagLine(0), _failed(false) {
    if (_xmlParser) {
        XML_SetUserData(_xmlParser.get(), this);
        XML_SetElementHandler(_xmlParser.get(), startElementCb, endElementCb);
    }
    if (_ydbCtxt->includePaths.empty()) {
        size_t slash = fileName.rfind('/');
        _ydbCtxt->includePaths.push_back(slash == std::string::npos ? std::string(".")
                                                                    : fileName.substr(0, slash));
        IncludeFileInfo info;
        info.fullPath = fileName;
        info.includedFromFile = "ROOT";
        info.includedFromLine = 0;
        _ydbCtxt->includedFiles[slash == std::string::npos ? fileName : fileName.substr(slash + 1)] = info;
    }
}

// --- attribute lists --------------------------------------------------------------

int YdbParser::attrCount(const char** attrs) {
    int n = 0;
    while (attrs && attrs[2 * n]) {
        ++n;
    }
    return n;
}

std::string YdbParser::attrName(const char** attrs, int i) {
    return attrs[2 * i];
}

std::string YdbParser::attrValue(const char** attrs, int i) {
    return attrs[2 * i + 1];
}

std::string YdbParser::attrValue(const char** attrs, const std::string& name) {
    for (int i = 0; attrs && attrs[2 * i]; ++i) {
        if (name == attrs[2 * i]) {
            return attrs[2 * i + 1];
        }
    }
    return std::string();
}

// --- text helpers ---------------------------------------------------------------------

std::string YdbParser::descXmlToNative(const std::string& desc) {
    return boost::algorithm::replace_all_copy(desc, "\\;", "\n");
}

std::string YdbParser::descNativeToXml(const std::string& desc) {
    return boost::algorithm::replace_all_copy(desc, "\n", "\\;");
}

u_int32_t YdbParser::addr2int(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const size_t dot = text.find('.');
    const bool twoPieces = dot != std::string::npos;
    if (twoPieces && text.find('.', dot + 1) != std::string::npos) {
        throw YdbException("Invalid size: \"" + text + "\"");
    }
    const std::string bytesText = twoPieces ? text.substr(0, dot) : text;
    u_int32_t bytes = 0, bits = 0;
    bool bytesOverflow = false, bitsOverflow = false;
    bool ok = (twoPieces && bytesText == "0x") || ydb_str_to_u32(bytesText, &bytes, 0, &bytesOverflow);
    if (twoPieces && bytesText == "0x") {
        bytes = 0;
    }
    if (ok && twoPieces) {
        ok = ydb_str_to_u32(text.substr(dot + 1), &bits, 0, &bitsOverflow);
    }
    if (!ok) {
        throw YdbException("Invalid size: \"" + text + "\"");
    }
    // Sizes and offsets are 32-bit bit counts everywhere after loading; a
    // larger one would silently wrap.
    const u_int64_t total = static_cast<u_int64_t>(bytes) * 8U + bits;
    if (bytesOverflow || bitsOverflow || total > 0xFFFFFFFFULL) {
        throw YdbException("Invalid size: \"" + text + "\" (more than 0xffffffff bits)");
    }
    return static_cast<u_int32_t>(total);
}

void YdbParser::addReserved(FieldsList& fields, u_int32_t offset, u_int32_t size) {
    if (size == 0) {
        return;
    }
    auto add = [&fields](u_int32_t off, u_int32_t sz) {
        std::unique_ptr<YdbField> f(new YdbField);
        f->name = "reserved";
        f->isReserved = true;
        f->offset = off;
        f->size = sz;
        fields.push_back(std::move(f));
    };
    const u_int32_t n = (dword(offset + size - 1) - dword(offset)) / 4 + 1;
    const u_int32_t sb = offset % 32;
    const bool startAligned = sb == 0;
    const bool endAligned = (offset + size) % 32 == 0;
    const u_int32_t next = dword(offset + 32) * 8;
    if (n == 1 || (startAligned && endAligned)) {
        add(offset, size);
    } else if (n == 2) {
        add(offset, 32 - sb);
        add(next, size - (32 - sb));
    } else if (endAligned) {
        add(offset, 32 - sb);
        add(next, (n - 1) * 32);
    } else if (startAligned) {
        add(offset, (n - 1) * 32);
        add(offset + (n - 1) * 32, size - (n - 1) * 32);
    } else {
        add(offset, 32 - sb);
        add(next, (n - 2) * 32);
        add(next + (n - 2) * 32, size - (32 - sb) - (n - 2) * 32);
    }
}

u_int32_t YdbParser::mirror(u_int32_t offset, u_int32_t eSize, u_int32_t nodeSize) const {
    u_int32_t width = nodeSize < 32 ? nodeSize : 32;
    return (offset & ~31U) + ((width - eSize - offset) & 31U);
}

std::string YdbParser::findFile(const std::string& fileName) const {
    for (const std::string& dir : _ydbCtxt->includePaths) {
        std::string candidate = dir + "/" + fileName;
        FILE* f = std::fopen(candidate.c_str(), "r");
        if (f) {
            std::fclose(f);
            return candidate;
        }
    }
    return std::string();
}

// --- parsing -------------------------------------------------------------------------------

void YdbParser::fail(const std::string& message) {
    std::string msg = message;
    if (msg.find("in file:") == std::string::npos) {
        msg += " in file: " + _fileName + " at line: " +
               std::to_string(XML_GetCurrentLineNumber(_xmlParser.get())) +
               " column: " + std::to_string(XML_GetCurrentColumnNumber(_xmlParser.get()));
    }
    _pendingError = msg;
    _failed = true;
    XML_StopParser(_xmlParser.get(), XML_FALSE);
}

bool YdbParser::parseChunk(const char* data, size_t len, bool isFinal) {
    if (XML_Parse(_xmlParser.get(), data, static_cast<int>(len), isFinal ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK) {
        return true;
    }
    if (_failed) {
        _lastError = _pendingError;
    } else {
        _lastError = std::string("XML parsing issues: ") + XML_ErrorString(XML_GetErrorCode(_xmlParser.get())) +
                     " in file: " + _fileName + " at line: " +
                     std::to_string(XML_GetCurrentLineNumber(_xmlParser.get())) +
                     " column: " + std::to_string(XML_GetCurrentColumnNumber(_xmlParser.get()));
    }
    return false;
}

bool YdbParser::load() {
    if (!_xmlParser) {
        _lastError = "Can't create the XML parser";
        return false;
    }
    FILE* f = std::fopen(_fileName.c_str(), "r");
    if (!f) {
        _lastError = "Can't open file (" + _fileName + ") for reading: " + std::strerror(errno);
        return false;
    }
    // Pieces of at most 1023 bytes, each ending at a newline or at the limit.
    char piece[1024];
    size_t len = 0;
    bool ok = true;
    int c;
    while (ok && (c = std::getc(f)) != EOF) {
        piece[len++] = static_cast<char>(c);
        if (c == '\n' || len == sizeof(piece) - 1) {
            ok = parseChunk(piece, len, false);
            len = 0;
        }
    }
    if (ok && std::ferror(f)) {
        _lastError = "Can't read file (" + _fileName + "): " + std::strerror(errno);
        ok = false;
    }
    if (ok && len > 0) {
        ok = parseChunk(piece, len, false);
    }
    // Tell expat the input has ended, so a truncated document is an error.
    if (ok) {
        ok = parseChunk("", 0, true);
    }
    std::fclose(f);
    return ok;
}

bool YdbParser::loadFromString(const char* xmlData) {
    _fileName = "\"STRING\"";
    if (!_xmlParser) {
        _lastError = "Can't create the XML parser";
        return false;
    }
    const char* p = xmlData ? xmlData : "";
    size_t remaining = std::strlen(p);
    const size_t maxChunk = 1U << 30;
    bool ok = true;
    while (ok && remaining > maxChunk) {
        ok = parseChunk(p, maxChunk, false);
        p += maxChunk;
        remaining -= maxChunk;
    }
    if (ok) {
        ok = parseChunk(p, remaining, true);
    }
    if (!ok) {
        _lastError += std::string("\nNOTE: this project is configured to work with: \"") +
                      (_ydbCtxt->bigEndianArr ? "Big" : "Little") + " Endian Arrays\"";
    }
    return ok;
}

void XMLCALL YdbParser::startElementCb(void* userData, const XML_Char* name, const XML_Char** attrs) {
    YdbParser* self = static_cast<YdbParser*>(userData);
    if (self->_failed) {
        return;
    }
    try {
        self->startElement(name, attrs);
    } catch (const YdbException& e) {
        self->fail(e.what());
    } catch (const std::exception& e) {
        self->fail(std::string("Unexpected error: ") + e.what());
    } catch (...) {
        self->fail("Unknown error occurred");
    }
}

void XMLCALL YdbParser::endElementCb(void* userData, const XML_Char* name) {
    YdbParser* self = static_cast<YdbParser*>(userData);
    if (self->_failed) {
        return;
    }
    try {
        self->endElement(name);
    } catch (const YdbException& e) {
        self->fail(e.what());
    } catch (const std::exception& e) {
        self->fail(std::string("Unexpected error: ") + e.what());
    } catch (...) {
        self->fail("Unknown error occurred");
    }
}

void YdbParser::startElement(const std::string& name, const char** attrs) {
    _tagLine = static_cast<int32_t>(XML_GetCurrentLineNumber(_xmlParser.get()));
    _currentTagValue.clear();
    if (name == TAG_NODES_DEFINITION) {
        return;
    }
    if (name == TAG_ENUM) {
        startEnum(attrs);
    } else if (name == TAG_CONFIG) {
        startConfig(attrs);
    } else if (name == TAG_INFO) {
        std::string docName = attrValue(attrs, "source_doc_name");
        if (!docName.empty()) {
            _ydbCtxt->srcDocName = docName;
            _ydbCtxt->srcDocVer = attrValue(attrs, "source_doc_ver");
        }
    } else if (name == TAG_INCLUDE) {
        startInclude(attrs);
    } else if (name == TAG_INSTANCE_OPS) {
        _instanceOps = true;
    } else if (name == TAG_INSTANCE_OP_ATTR_REPLACE) {
        startAttrReplace(attrs);
    } else if (name == TAG_NODE) {
        startNode(attrs);
    } else if (name == TAG_FIELD) {
        startField(attrs);
    } else if (name == TAG_RCS_HEADERS) {
        return;
    } else {
        throw YdbException("Unsupported tag: " + name);
    }
}

void YdbParser::endElement(const std::string& name) {
    if (name == TAG_CONFIG) {
        if (_currentConfig) {
            _ydbCtxt->configs.push_back(std::move(_currentConfig));
        }
    } else if (name == TAG_INSTANCE_OPS) {
        _instanceOps = false;
    } else if (name == TAG_NODE) {
        endNode();
    } else if (name == TAG_FIELD) {
        endField();
    }
}

void YdbParser::startEnum(const char** attrs) {
    if (!_currentConfig || _currentConfig->attrs.count("type") == 0 ||
        _currentConfig->attrs["type"] != TAG_ATTR_ENUM) {
        throw YdbException("\"enum\" tag must be inside relevant \"config\" tag");
    }
    std::string name = attrValue(attrs, "name");
    std::string value = attrValue(attrs, "value");
    if (name.empty() || value.empty()) {
        throw YdbException("Both \"name\" and \"value\" attributes must be specified");
    }
    _currentConfig->enums.insert(std::make_pair(name, value));
}

void YdbParser::startConfig(const char** attrs) {
    if (_currentConfig) {
        throw YdbException("config tag can't appear within other config");
    }
    _currentConfig.reset(new YdbConfig);
    for (int i = 0; i < attrCount(attrs); ++i) {
        const std::string name = attrName(attrs, i);
        const std::string value = attrValue(attrs, i);
        _currentConfig->attrs.insert(std::make_pair(name, value));
        if (name == TAG_ATTR_BIG_ENDIAN) {
            int32_t v = 0;
            if (!parseSigned32(value, &v)) {
                throw YdbException("Filed to parse the \"" + name + "\" attribute value: \"" + value + "\"");
            }
            _ydbCtxt->bigEndianArr = v != 0;
        } else if (name == TAG_ATTR_INCLUDE_PATH) {
            std::vector<std::string> pieces;
            boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(";"));
            StringVector& paths = _ydbCtxt->includePaths;
            paths.insert(paths.end(), pieces.begin(), pieces.end());
            // Relative entries are also tried beside the main file; without a
            // main file (a text in memory) there is no such place.
            const std::string mainDir =
                boost::filesystem::path(_ydbCtxt->mainFileName).parent_path().string();
            if (!mainDir.empty()) {
                const StringVector snapshot = paths;
                for (const std::string& entry : snapshot) {
                    if (!boost::filesystem::path(entry).has_root_directory()) {
                        paths.push_back(mainDir + "/" + entry);
                    }
                }
            }
        }
    }
}

void YdbParser::startInclude(const char** attrs) {
    std::string file = attrValue(attrs, "file");
    boost::algorithm::trim(file);
    if (file.empty()) {
        throw YdbException(std::string("file attribute isn't given within ") + TAG_INCLUDE + " tag");
    }
    if (_ydbCtxt->includedFiles.count(file)) {
        return;
    }
    IncludeFileInfo info;
    info.fullPath = findFile(file);
    info.includedFromFile = _fileName;
    info.includedFromLine = _tagLine;
    _ydbCtxt->includedFiles[file] = info;
    if (info.fullPath.empty()) {
        throw YdbException("Can't find the file: " + file);
    }
    YdbParser inner(info.fullPath, _ydbCtxt, _addReserved, _progressObj, _strict);
    if (!inner.load()) {
        throw YdbException(inner.getError());
    }
}

void YdbParser::startAttrReplace(const char** attrs) {
    if (!_instanceOps) {
        throw YdbException("Operation attr_replace must be defined within <instance_ops> element only.");
    }
    std::string path = attrValue(attrs, "path");
    if (path.empty()) {
        throw YdbException("path attribute is missing in attr_replace operation");
    }
    AttrsMap& entry = _ydbCtxt->instAttrs[path];
    entry.clear();
    for (int i = 0; i < attrCount(attrs); ++i) {
        if (attrName(attrs, i) != "path") {
            entry[attrName(attrs, i)] = attrValue(attrs, i);
        }
    }
}

void YdbParser::startNode(const char** attrs) {
    if (_currentNode) {
        throw YdbException("Nested nodes are not allowed");
    }
    std::string name = attrValue(attrs, "name");
    boost::algorithm::trim(name);
    std::string size = attrValue(attrs, "size");
    std::string desc = descXmlToNative(attrValue(attrs, "descr"));
    if (name.empty()) {
        throw YdbException("Missing node name");
    }
    if (size.empty()) {
        throw YdbException("Missing node size");
    }
    checkNameLength(name, "Node");
    NodesMap::const_iterator dup = _ydbCtxt->nodesMap.find(name);
    if (dup != _ydbCtxt->nodesMap.end()) {
        throw YdbException("node \"" + name + "\" is already defined in file: \"" + dup->second->fileName +
                           "\" line: " + std::to_string(dup->second->lineNumber));
    }
    std::unique_ptr<YdbNode> node(new YdbNode);
    node->name = name;
    node->size = addr2int(size);
    node->desc = desc;
    std::string isUnion = attrValue(attrs, "attr_is_union");
    if (!isUnion.empty()) {
        int32_t v = 0;
        if (!parseSigned32(isUnion, &v)) {
            throw YdbException("Invalid attr_is_union value: \"" + isUnion + "\"");
        }
        node->isUnion = v != 0;
    }
    node->fileName = _fileName;
    node->lineNumber = _tagLine;
    for (int i = 0; i < attrCount(attrs); ++i) {
        if (!attrValue(attrs, i).empty()) {
            node->attrs[attrName(attrs, i)] = attrValue(attrs, i);
        }
    }
    _currentNode = std::move(node);
}

void YdbParser::startField(const char** attrs) {
    if (!_currentNode) {
        throw YdbException("Field definition outside of node");
    }
    if (_currentField) {
        throw YdbException("Nested fields are not allowed");
    }
    std::string name = attrValue(attrs, "name");
    boost::algorithm::trim(name);
    std::string offset = attrValue(attrs, "offset");
    std::string size = attrValue(attrs, "size");
    std::string desc = descXmlToNative(attrValue(attrs, "descr"));
    std::string low = attrValue(attrs, "low_bound");
    std::string high = attrValue(attrs, "high_bound");
    std::string subNode = attrValue(attrs, "subnode");
    if (name.empty()) {
        throw YdbException("Missing field name");
    }
    if (size.empty()) {
        throw YdbException("Missing field size");
    }
    checkNameLength(name, "Field");

    std::unique_ptr<YdbField> field(new YdbField);
    field->name = name;
    field->desc = desc;
    field->size = addr2int(size);
    field->lowBound = parseBound(low, "low_bound");
    field->highBound = parseBound(high, "high_bound");
    field->subNode = subNode;
    if (field->arrayLen() == 0) {
        throw YdbException("In field \"" + name + "\" invalid array bounds: " + low + " to " + high);
    }
    if (field->isArray() && field->size % field->arrayLen() != 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.2f",
                      static_cast<double>(field->size) / static_cast<double>(field->arrayLen()));
        throw YdbException("In field \"" + name + "\" invalid array element size \"" + buf + "\"");
    }

    const YdbNode* node = _currentNode.get();
    bool autoPlaced = offset.empty();
    if (!autoPlaced) {
        field->offset = addr2int(offset);
    } else if (node->fields.empty()) {
        field->offset = 0;
    } else {
        const YdbField* prev = node->fields.back().get();
        const u_int64_t next = static_cast<u_int64_t>(prev->offset) + prev->size;
        if (next > 0xFFFFFFFFULL) {
            char at[32];
            std::snprintf(at, sizeof(at), "0x%llx", static_cast<unsigned long long>(next));
            throw YdbException("Field \"" + name + "\" placed after field \"" + prev->name +
                               "\" would start at bit " + at + ", beyond 32 bits");
        }
        field->offset = static_cast<u_int32_t>(next);
    }
    // Declared offsets move into the mirrored numbering in which the node is
    // checked; an offset placed after the previous field is already in it.
    if (_ydbCtxt->bigEndianArr && !autoPlaced) {
        field->offset = mirror(field->offset, field->eSize(), node->size);
    }
    if (static_cast<u_int64_t>(field->offset) + field->size > 0x100000000ULL) {
        char range[64];
        std::snprintf(range, sizeof(range), "bit 0x%x with %u bits", field->offset, field->size);
        throw YdbException("Field \"" + name + "\" at " + range + " ends beyond bit 0xffffffff");
    }

    if (node->isUnion && _strict) {
        if (field->isLeaf()) {
            throw YdbException("Fields are not allowed in unions (only subnodes)");
        }
        if (field->size % 32 != 0) {
            throw YdbException("Union is allowed to contains only dword aligned subnodes");
        }
    }
    if (node->isUnion && field->size > node->size) {
        throw YdbException("Field size is greater than the parent node size");
    }
    if (_strict && field->isLeaf() && !field->isArray() && field->size > 32) {
        throw YdbException("Leaf fields can't be > 32 bits");
    }

    for (int i = 0; i < attrCount(attrs); ++i) {
        if (!attrValue(attrs, i).empty()) {
            field->attrs[attrName(attrs, i)] = attrValue(attrs, i);
        }
    }
    AttrsMap::const_iterator en = field->attrs.find("enum");
    if (en != field->attrs.end()) {
        const std::string& list = en->second;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            size_t stop = comma == std::string::npos ? list.size() : comma;
            size_t eq = list.find('=', start);
            size_t nameEnd = eq < stop ? eq : stop;
            if (nameEnd - start > MAX_NAME_LEN) {
                throw YdbException("Enumerator name in field \"" + name + "\" is longer than " +
                                   std::to_string(MAX_NAME_LEN) + " characters: \"" +
                                   shortened(list.substr(start, nameEnd - start)) + "\"");
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    _currentField = std::move(field);
}

void YdbParser::endField() {
    YdbNode* node = _currentNode.get();
    std::unique_ptr<YdbField> field = std::move(_currentField);
    if (!node || !field) {
        return;
    }
    if (node->name == "root") {
        _ydbCtxt->rootNode = field->subNode;
    }

    bool keep = true;
    AttrsMap::const_iterator ifdef = field->attrs.find("inst_ifdef");
    if (ifdef != field->attrs.end()) {
        keep = false;
        for (const std::unique_ptr<YdbConfig>& c : _ydbCtxt->configs) {
            AttrsMap::const_iterator d = c->attrs.find("define");
            if (d != c->attrs.end() && d->second.substr(0, d->second.find('=')) == ifdef->second) {
                keep = true;
                break;
            }
        }
    }
    AttrsMap::const_iterator cond = field->attrs.find("inst_if");
    if (keep && cond != field->attrs.end()) {
        AttrsMap vars;
        for (const std::unique_ptr<YdbConfig>& c : _ydbCtxt->configs) {
            AttrsMap::const_iterator d = c->attrs.find("define");
            if (d == c->attrs.end()) {
                continue;
            }
            const std::string& def = d->second;
            size_t eq = def.find('=');
            if (eq == std::string::npos) {
                vars[def] = "0";
            } else {
                size_t eq2 = def.find('=', eq + 1);
                vars[def.substr(0, eq)] =
                    def.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
            }
        }
        YdbExpr ev;
        ev.setVars(&vars);
        const char* p = cond->second.c_str();
        u_int64_t value = 0;
        int rc = ev.expr(&p, &value);
        if (rc < 0) {
            throw YdbException("Error evaluating expression \"" + cond->second + "\" : " +
                               YdbExpr::statusStr(rc));
        }
        keep = value != 0;
    }

    if (!keep) {
        node->condFields.push_back(std::move(field));
        return;
    }
    if (_strict) {
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            if (f->name == field->name) {
                throw YdbException("The field \"" + field->name + "\" isn't unique in node");
            }
        }
    }
    node->fields.push_back(std::move(field));
}

void YdbParser::endNode() {
    std::unique_ptr<YdbNode> node = std::move(_currentNode);
    if (!node) {
        return;
    }
    auto less = [](const std::unique_ptr<YdbField>& a, const std::unique_ptr<YdbField>& b) {
        return compareFieldsPtr(a.get(), b.get());
    };
    if (!node->isUnion) {
        std::sort(node->fields.begin(), node->fields.end(), less);
    }
    FieldsList extra;
    u_int32_t end = 0;
    if (!node->isUnion) {
        YdbField placeholder;
        placeholder.offset = 0;
        const YdbField* prev = &placeholder;
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            end = prev->offset + prev->size;
            int32_t gap = static_cast<int32_t>(f->offset - end);
            if (gap < 0) {
                throw YdbException("Field: " + f->name + " " + formatAddr(f->offset, f->size) +
                                   " overlaps with Field: " + prev->name + " " +
                                   formatAddr(prev->offset, prev->size));
            }
            if (gap > 0 && _addReserved) {
                addReserved(extra, end, static_cast<u_int32_t>(gap));
            }
            prev = f.get();
        }
        end = prev->offset + prev->size;
    }
    if (_addReserved) {
        if (node->isUnion) {
            addReserved(extra, 0, node->size);
        } else if (node->size > end) {
            addReserved(extra, end, node->size - end);
        }
    }
    node->fields.insert(node->fields.end(), std::make_move_iterator(extra.begin()),
                        std::make_move_iterator(extra.end()));
    if (_ydbCtxt->bigEndianArr) {
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            f->offset = mirror(f->offset, f->eSize(), node->size);
        }
    }
    if (!node->isUnion) {
        std::sort(node->fields.begin(), node->fields.end(), less);
    }
    const std::string name = node->name;
    _ydbCtxt->nodesMap[name] = std::move(node);
    if (_progressObj && _progressCnt % 100 == 0) {
        _progressObj->progress(0, 0);
    }
    ++_progressCnt;
}

// --- whole loads ----------------------------------------------------------------------------------

// What both loads check once the parser has run.
static bool finishLoad(Ydb& db, const YdbParser& parser, bool parsed, bool strict) {
    if (!parsed) {
        db._lastError = parser.getError();
        return false;
    }
    if (db.nodesMap.empty()) {
        db._lastError = "Empty project, no nodes were found";
        return false;
    }
    return strict ? db.checkInstSizeConsistency() : true;
}

bool Ydb::load(const std::string& fileName, bool addReserved, YdbProgress* progressObj, bool strict) {
    mainFileName = fileName;
    YdbParser parser(fileName, this, addReserved, progressObj, strict);
    const bool parsed = parser.load();
    return finishLoad(*this, parser, parsed, strict);
}

bool Ydb::loadFromString(const char* xmlData, bool addReserved, YdbProgress* progressObj, bool strict) {
    YdbParser parser("", this, addReserved, progressObj, strict);
    const bool parsed = parser.loadFromString(xmlData);
    return finishLoad(*this, parser, parsed, strict);
}
