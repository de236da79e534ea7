// XML register-database loader.
#include "ydb_xml_parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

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
// Not a tag: the value that a config's type attribute must have before startEnum accepts enum tags
// in it. The two names below are attributes of config.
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
        // The magnitude may reach 2147483648 here because the sign is applied later: -2147483648
        // is accepted, while +2147483648 is refused by the last range test. Stopping at once also
        // keeps a long digit string from overflowing v.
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

// An absent bound arrives as an empty string and counts as 0. Trailing characters are refused by
// looking at where the conversion stopped, so 12a fails at the a; attr serves only to name the
// attribute in the message.
u_int32_t parseBound(const char* text, const char* attr) {
    if (*text == '\0') {
        return 0;
    }
    const char* end = nullptr;
    const u_int32_t v = ydb_strtoul32(text, &end, 10);
    if (*end != '\0') {
        throw YdbException(std::string("Invalid ") + attr + " value: \"" + text + "\"");
    }
    return v;
}

// The attributes a handler reads, taken in one pass over expat's list
// (name, value, ..., null). Each target keeps "" when its attribute is
// absent; XML allows no attribute twice in one tag.
struct AttrPick {
    const char* name;
    const char** value;
};

// The array reference lets N be deduced from the braced list at the call. The targets point into
// expat's own storage, which lasts only for the callback, so whoever keeps a value must copy it,
// as assignTrimmedName and assignDesc do. Empty and absent attributes cannot be told apart
// afterwards.
template <size_t N>
void pickAttrs(const char** attrs, const AttrPick (&wanted)[N]) {
    for (const AttrPick& w : wanted) {
        *w.value = "";
    }
    for (int i = 0; attrs && attrs[i]; i += 2) {
        const char* an = attrs[i];
        for (const AttrPick& w : wanted) {
            if (an[0] == w.name[0] && std::strcmp(an, w.name) == 0) {
                *w.value = attrs[i + 1];
                break;
            }
        }
    }
}

// Filters for assignAttrs. Configs keep empty values, nodes and fields drop them through
// storeAttrs, and attr_replace leaves out its path, which is the key of the entry rather than a
// replacement.
bool anyAttr(const char*, const char*) { return true; }

bool nonEmptyAttr(const char*, const char* value) { return value[0] != '\0'; }

bool notPathAttr(const char* name, const char*) { return std::strcmp(name, "path") != 0; }

// Fills `to` with the attributes of expat's list (name, value, ..., null)
// that `keep` accepts. The pairs are put in name order before any string is
// made, so the map is built without moving an entry; XML allows no name
// twice in one tag.
template <typename Keep>
void assignAttrs(const char** attrs, Keep keep, AttrsMap& to) {
    // Left uninitialized: only the first n are written and read.
    struct Attr {
        const char* first;
        const char* second;
    };
    // Counting first tells whether the array on the stack is enough; a tag with more than 32 kept
    // attributes goes to the vector. Both passes call keep on each pair, so it must give the same
    // answer twice, or list would overflow or hold unset entries.
    size_t n = 0;
    for (int i = 0; attrs && attrs[i]; i += 2) {
        n += keep(attrs[i], attrs[i + 1]) ? 1 : 0;
    }
    Attr local[32];
    std::vector<Attr> many;
    Attr* list = local;
    if (n > sizeof(local) / sizeof(local[0])) {
        many.resize(n);
        list = many.data();
    }
    size_t k = 0;
    for (int i = 0; attrs && attrs[i]; i += 2) {
        if (keep(attrs[i], attrs[i + 1])) {
            list[k++] = Attr{attrs[i], attrs[i + 1]};
        }
    }
    std::sort(list, list + n, [](const Attr& a, const Attr& b) {
        // Most names of one tag differ in their first character.
        const unsigned char ca = static_cast<unsigned char>(a.first[0]);
        const unsigned char cb = static_cast<unsigned char>(b.first[0]);
        return ca != cb ? ca < cb : std::strcmp(a.first, b.first) < 0;
    });
    to.assign(list, list + n);
}

// Every attribute with a non-empty value.
void storeAttrs(const char** attrs, AttrsMap& to) { assignAttrs(attrs, nonEmptyAttr, to); }

// Names with white space at either end are trimmed; most have none.
void assignTrimmedName(std::string& name, const char* text) {
    name.assign(text, std::strlen(text));
    // The casts matter: std::isspace is undefined for negative values other than EOF, which bytes
    // of non-ASCII text can be where char is signed.
    if (!name.empty() && (std::isspace(static_cast<unsigned char>(name.front())) ||
                          std::isspace(static_cast<unsigned char>(name.back())))) {
        boost::algorithm::trim(name);
    }
}

// A description as the model keeps it: each backslash-semicolon of the XML
// text is a newline.
void assignDesc(std::string& desc, const char* text) {
    // For a\;b\c the first backslash is followed by a semicolon, so the result gets a, a newline
    // and b; the second is kept and the scan goes on at c. A backslash at the very end is kept as
    // well, since bs[1] is then the terminating NUL.
    desc.clear();
    for (const char* p = text;;) {
        const char* bs = std::strchr(p, '\\');
        if (!bs) {
            desc.append(p);
            return;
        }
        desc.append(p, static_cast<size_t>(bs - p));
        if (bs[1] == ';') {
            desc += '\n';
            p = bs + 2;
        } else {
            desc += '\\';
            p = bs + 1;
        }
    }
}

// The common forms of the size notation, read without the general rules:
// B or B.b, where B is "0x" and 1 to 8 lower-case hexadecimal digits, or a
// decimal number without a leading zero, or 0, and b is a decimal number
// without a leading zero, or 0. False for any other text and for a count
// beyond 32 bits, which are left to addr2int.
bool commonSize(const char* s, u_int32_t* bits) {
    // Reads one number and moves p behind it. Ten digits at most are taken, so x stays far from
    // 64-bit overflow; an eleventh digit, a leading zero as in 010, or a 0x makes it false, and
    // the general rules decide.
    auto decimal = [](const char*& p, u_int64_t* v) {
        if (*p == '0') {
            ++p;
            *v = 0;
            return !(*p >= '0' && *p <= '9') && *p != 'x';
        }
        const char* start = p;
        u_int64_t x = 0;
        while (*p >= '0' && *p <= '9' && p - start < 10) {
            x = x * 10 + static_cast<u_int64_t>(*p - '0');
            ++p;
        }
        *v = x;
        return p != start && !(*p >= '0' && *p <= '9');
    };
    const char* p = s;
    u_int64_t bytes = 0;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        const char* start = p;
        for (;; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                bytes = bytes * 16 + static_cast<u_int64_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                bytes = bytes * 16 + static_cast<u_int64_t>(c - 'a' + 10);
            } else {
                break;
            }
            if (p - start == 8) {
                return false;
            }
        }
        if (p == start) {
            return false;
        }
    } else if (!decimal(p, &bytes)) {
        return false;
    }
    u_int64_t rest = 0;
    if (*p == '.') {
        ++p;
        if (!decimal(p, &rest)) {
            return false;
        }
    }
    // Bytes and bits are added, with no limit of 7 on the bits: 0x10.4 gives 16 * 8 + 4 = 132, and
    // 0x4.31 gives 4 * 8 + 31 = 63. In 64 bits the sum cannot wrap before it is compared.
    const u_int64_t total = bytes * 8 + rest;
    if (*p != '\0' || total > 0xFFFFFFFFULL) {
        return false;
    }
    *bits = static_cast<u_int32_t>(total);
    return true;
}

// The common forms skip making a string, which addr2int needs because it lowers the text in place.
// Errors are thrown from there too, so text that is no size at all ends in its YdbException.
u_int32_t sizeBits(const char* text) {
    u_int32_t bits = 0;
    if (commonSize(text, &bits)) {
        return bits;
    }
    std::string t(text);
    return YdbParser::addr2int(t);
}

std::string shortened(const std::string& name) { return name.size() > 64 ? name.substr(0, 64) + "..." : name; }

// The facade copies names into buffers of DB_NAME_BUF_SIZE; refusing longer ones at load keeps
// distinct names from being cut to the same text.
void checkNameLength(const std::string& name, const char* what) {
    if (name.size() > YdbParser::MAX_NAME_LEN) {
        throw YdbException(std::string(what) + " name is longer than " + std::to_string(YdbParser::MAX_NAME_LEN) +
                           " characters: \"" + shortened(name) + "\"");
    }
}

}  // namespace

YdbParser::YdbParser(const std::string& fileName, Ydb* ydbCtxt, bool addReserved, YdbProgress* progressObj, bool strict)
    : _ydbCtxt(ydbCtxt),
      _xmlParser(XML_ParserCreate(nullptr)),
      _fileName(fileName),
      _addReserved(addReserved),
      _progressCnt(0),
      _progressObj(progressObj),
      _strict(strict),
      _instanceOps(false),
      _tagLine(0),
      _failed(false) {
    if (_xmlParser) {
        XML_SetUserData(_xmlParser.get(), this);
        XML_SetElementHandler(_xmlParser.get(), startElementCb, endElementCb);
    }
    // Only the first parser on a Ydb finds the list empty; nested ones keep it. The main file's
    // own directory comes first: for dir/main.xml that is dir, for main.xml it is a point.
    // Entering the main file under its bare name makes an include of that name do nothing.
    if (_ydbCtxt->includePaths.empty()) {
        size_t slash = fileName.rfind('/');
        _ydbCtxt->includePaths.push_back(slash == std::string::npos ? std::string(".") : fileName.substr(0, slash));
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

std::string YdbParser::attrName(const char** attrs, int i) { return attrs[2 * i]; }

std::string YdbParser::attrValue(const char** attrs, int i) { return attrs[2 * i + 1]; }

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
    std::string out;
    assignDesc(out, desc.c_str());
    return out;
}

// The reverse of assignDesc, used by the XML writer so that a description survives a round trip.
std::string YdbParser::descNativeToXml(const std::string& desc) {
    return boost::algorithm::replace_all_copy(desc, "\n", "\\;");
}

u_int32_t YdbParser::addr2int(std::string& text) {
    // May change the caller's string: when the common reader gives up, the text is lowered in
    // place, and the error messages show it in that form.
    u_int32_t common = 0;
    if (commonSize(text.c_str(), &common)) {
        return common;
    }
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // The numbers are converted where they stand: a conversion stops at the
    // point, so B is whole when it ends there, and b when it ends the text.
    const char* s = text.c_str();
    const char* const textEnd = s + text.size();
    const char* dot = static_cast<const char*>(std::memchr(s, '.', text.size()));
    const bool twoPieces = dot != nullptr;
    if (twoPieces && std::memchr(dot + 1, '.', static_cast<size_t>(textEnd - dot - 1)) != nullptr) {
        throw YdbException("Invalid size: \"" + text + "\"");
    }
    const char* const bytesEnd = twoPieces ? dot : textEnd;
    u_int32_t bytes = 0, bits = 0;
    bool bytesOverflow = false, bitsOverflow = false;
    const char* end = nullptr;
    bool ok;
    // A bare 0x before the point stands for zero bytes, so 0x.5 is 5 bits. It has no digits to
    // convert and is therefore accepted by hand.
    if (twoPieces && bytesEnd - s == 2 && s[0] == '0' && s[1] == 'x') {
        ok = true;
    } else {
        bytes = ydb_strtoul32(s, &end, 0, &bytesOverflow);
        ok = end == bytesEnd;
    }
    if (ok && twoPieces) {
        bits = ydb_strtoul32(dot + 1, &end, 0, &bitsOverflow);
        ok = end == textEnd;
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

// Fills a gap with up to three reserved fields, cut at dword borders so that each one lies inside
// one dword or covers whole ones. Such pieces can be turned by mirror() in endNode without leaving
// their dwords.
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
    // n is the number of dwords touched. Offset 8 with size 64 ends at bit 72 and touches 3: the
    // pieces are 24 bits at 8, 32 bits at 32 and 8 bits at 64. Offset 8 with size 40 touches 2 and
    // gives 24 bits at 8 and 16 bits at 32.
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

// Counts an element's position from the other end of its dword, leaving the dword itself
// unchanged. In a 64-bit node 8 bits at 40 go to 32 + ((32 - 8 - 40) & 31) = 48. In a node under
// 32 bits the node's width is used: 8 bits at 0 of 16 go to 8. Applying it twice gives the first
// offset back, which endNode uses to undo the mirroring.
u_int32_t YdbParser::mirror(u_int32_t offset, u_int32_t eSize, u_int32_t nodeSize) const {
    u_int32_t width = nodeSize < 32 ? nodeSize : 32;
    return (offset & ~31U) + ((width - eSize - offset) & 31U);
}

// Directories are tried in list order and the first file that opens wins, so the order of
// includePaths decides between files of one name. An empty result means that none opened.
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
    // Messages that came up from an included file already hold their own position, which the text
    // "in file:" gives away; a second one would only add the place of the include tag. The message
    // is parked in _pendingError, since XML_Parse has yet to return to parseChunk, which reports
    // it.
    std::string msg = message;
    if (msg.find("in file:") == std::string::npos) {
        msg += " in file: " + _fileName + " at line: " + std::to_string(XML_GetCurrentLineNumber(_xmlParser.get())) +
               " column: " + std::to_string(XML_GetCurrentColumnNumber(_xmlParser.get()));
    }
    _pendingError = msg;
    _failed = true;
    XML_StopParser(_xmlParser.get(), XML_FALSE);
}

// Makes no string, as memory has just run out; parseChunk recognizes the flag and sets a fixed
// message. That message must go on beginning with "out of memory", because loadDb in the facade
// compares its first 13 characters to set errno.
void YdbParser::failOutOfMemory() noexcept {
    _outOfMemory = true;
    _failed = true;
    XML_StopParser(_xmlParser.get(), XML_FALSE);
}

bool YdbParser::parseChunk(const char* data, size_t len, bool isFinal) {
    if (XML_Parse(_xmlParser.get(), data, static_cast<int>(len), isFinal ? XML_TRUE : XML_FALSE) == XML_STATUS_OK) {
        return true;
    }
    // The order matters: _failed is set for exhausted memory too, but then _pendingError is not
    // filled. If neither flag is set, the error is expat's own.
    if (_outOfMemory) {
        // Short enough to need no allocation; the positioned message of
        // fail() might not be had.
        _lastError = "out of memory";
    } else if (_failed) {
        _lastError = _pendingError;
    } else {
        _lastError = std::string("XML parsing issues: ") + XML_ErrorString(XML_GetErrorCode(_xmlParser.get())) +
                     " in file: " + _fileName +
                     " at line: " + std::to_string(XML_GetCurrentLineNumber(_xmlParser.get())) +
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
    std::string text;
    const size_t pieceSize = 64U << 10;
    for (;;) {
        const size_t at = text.size();
        text.resize(at + pieceSize);
        const size_t got = std::fread(&text[at], 1, pieceSize, f);
        text.resize(at + got);
        // An end of file and a read error both give 0 here; ferror tells them apart below.
        if (got == 0) {
            break;
        }
    }
    const bool readFailed = std::ferror(f) != 0;
    // Taken before fclose, which may set errno anew.
    const int readErrno = errno;
    std::fclose(f);
    // What was read before a read error is parsed as far as it goes, and
    // the read error reported after it.
    bool ok = parseText(text.data(), text.size(), !readFailed);
    if (ok && readFailed) {
        _lastError = "Can't read file (" + _fileName + "): " + std::strerror(readErrno);
        ok = false;
    }
    return ok;
}

bool YdbParser::loadFromString(const char* xmlData) {
    _fileName = "\"STRING\"";
    if (!_xmlParser) {
        _lastError = "Can't create the XML parser";
        return false;
    }
    const char* p = xmlData ? xmlData : "";
    const bool ok = parseText(p, std::strlen(p), true);
    if (!ok) {
        _lastError += std::string("\nNOTE: this project is configured to work with: \"") +
                      (_ydbCtxt->bigEndianArr ? "Big" : "Little") + " Endian Arrays\"";
    }
    return ok;
}

bool YdbParser::parseText(const char* text, size_t len, bool isFinal) {
    // One call with the whole text: expat counts lines at the end of every
    // piece it is given short of the last, by walking each character, which
    // costs about a seventh of its tokenizing. The lines of start tags are
    // counted in tagLine() instead.
    _text = text;
    _textLen = len;
    bool ok = true;
    size_t done = 0;
    // Expat takes its length as an int.
    const size_t maxPiece = static_cast<size_t>(INT_MAX) / 2;
    // Strictly more than maxPiece: the last piece, even an empty one, is left for the call below,
    // which alone carries isFinal.
    while (ok && len - done > maxPiece) {
        ok = parseChunk(text + done, maxPiece, false);
        done += maxPiece;
    }
    if (ok) {
        ok = parseChunk(text + done, len - done, isFinal);
    }
    _text = nullptr;
    _textLen = 0;
    return ok;
}

int32_t YdbParser::tagLine() {
    XML_Parser p = _xmlParser.get();
    // In a text of single-byte line ends (UTF-8 and the 8-bit encodings)
    // the line ends before the tag are found with memchr, and counted as
    // expat counts them: LF, CR LF and a lone CR each end one line. A UTF-16
    // text (a byte-order mark or a zero byte in its first two) is left to
    // expat, which walks every character since it last counted.
    if (_lineCounting == LineCounting::UNDECIDED && _text && _textLen >= 2) {
        const unsigned char b0 = static_cast<unsigned char>(_text[0]);
        const unsigned char b1 = static_cast<unsigned char>(_text[1]);
        const bool utf16 = (b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0;
        _lineCounting = utf16 ? LineCounting::EXPAT : LineCounting::OWN;
    }
    const XML_Index at = XML_GetCurrentByteIndex(p);
    // A start tag begins with "<", so the byte before it cannot be the CR
    // of a CR LF pair whose LF is still to come.
    if (_lineCounting != LineCounting::OWN || at < 0 || static_cast<size_t>(at) >= _textLen ||
        static_cast<size_t>(at) < _linesCountedTo || _text[at] != '<') {
        // Also taken when the byte at the reported index does not start a tag or lies before the
        // counted part. Nothing counted so far is changed, so a later tag can go on from
        // _linesCountedTo.
        return static_cast<int32_t>(XML_GetCurrentLineNumber(p));
    }
    const char* const from = _text + _linesCountedTo;
    const char* const to = _text + at;
    u_int64_t lines = 0;
    for (const char* q = from; (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(to - q)))); ++q) {
        ++lines;
    }
    for (const char* q = from; (q = static_cast<const char*>(std::memchr(q, '\r', static_cast<size_t>(to - q)))); ++q) {
        if (q + 1 == to || q[1] != '\n') {
            ++lines;
        }
    }
    _linesBefore += lines;
    _linesCountedTo = static_cast<size_t>(at);
    return static_cast<int32_t>(_linesBefore + 1);
}

void XMLCALL YdbParser::startElementCb(void* userData, const XML_Char* name, const XML_Char** attrs) {
    YdbParser* self = static_cast<YdbParser*>(userData);
    // Expat may still deliver a callback that was already due after XML_StopParser; it must not
    // overwrite the first error or work on half-built state.
    if (self->_failed) {
        return;
    }
    // No exception may pass through expat's C frames, so each becomes a stored failure here and
    // surfaces when XML_Parse returns. std::bad_alloc has to be caught before std::exception, its
    // base class, or fail() would build strings with no memory left.
    try {
        self->startElement(name, attrs);
    } catch (const YdbException& e) {
        self->fail(e.what());
    } catch (const std::bad_alloc&) {
        self->failOutOfMemory();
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
    // Same handling as in startElementCb; a bad inst_if expression in endField or overlapping
    // fields in endNode arrive here.
    try {
        self->endElement(name);
    } catch (const YdbException& e) {
        self->fail(e.what());
    } catch (const std::bad_alloc&) {
        self->failOutOfMemory();
    } catch (const std::exception& e) {
        self->fail(std::string("Unexpected error: ") + e.what());
    } catch (...) {
        self->fail("Unknown error occurred");
    }
}

namespace {

bool is(const char* name, const char* tag) { return name[0] == tag[0] && std::strcmp(name, tag) == 0; }

}  // namespace

void YdbParser::startElement(const char* name, const char** attrs) {
    _currentTagValue.clear();
    // Fields and nodes make up nearly all of a database.
    if (is(name, TAG_FIELD)) {
        startField(attrs);
        return;
    }
    // Only nodes and includes keep their line; expat counts lines on demand.
    if (is(name, TAG_NODE) || is(name, TAG_INCLUDE)) {
        _tagLine = tagLine();
    }
    if (is(name, TAG_NODES_DEFINITION)) {
        return;
    }
    if (is(name, TAG_ENUM)) {
        startEnum(attrs);
    } else if (is(name, TAG_CONFIG)) {
        startConfig(attrs);
    } else if (is(name, TAG_INFO)) {
        std::string docName = attrValue(attrs, "source_doc_name");
        if (!docName.empty()) {
            _ydbCtxt->srcDocName = docName;
            _ydbCtxt->srcDocVer = attrValue(attrs, "source_doc_ver");
        }
    } else if (is(name, TAG_INCLUDE)) {
        startInclude(attrs);
    } else if (is(name, TAG_INSTANCE_OPS)) {
        _instanceOps = true;
    } else if (is(name, TAG_INSTANCE_OP_ATTR_REPLACE)) {
        startAttrReplace(attrs);
    } else if (is(name, TAG_NODE)) {
        startNode(attrs);
    } else if (is(name, TAG_RCS_HEADERS)) {
        return;
    } else {
        throw YdbException(std::string("Unsupported tag: ") + name);
    }
}

void YdbParser::endElement(const char* name) {
    if (is(name, TAG_FIELD)) {
        endField();
    } else if (is(name, TAG_NODE)) {
        endNode();
    } else if (is(name, TAG_CONFIG)) {
        // A block joins configs only here, so its define takes effect from its end tag on.
        if (_currentConfig) {
            _currentConfig->enums.assign(_pendingEnums.begin(), _pendingEnums.end());
            _pendingEnums.clear();
            _ydbCtxt->configs.push_back(std::move(_currentConfig));
        }
    } else if (is(name, TAG_INSTANCE_OPS)) {
        _instanceOps = false;
    }
}

void YdbParser::startEnum(const char** attrs) {
    if (!_currentConfig || _currentConfig->attrs.count("type") == 0 || _currentConfig->attrs["type"] != TAG_ATTR_ENUM) {
        throw YdbException("\"enum\" tag must be inside relevant \"config\" tag");
    }
    std::string name = attrValue(attrs, "name");
    std::string value = attrValue(attrs, "value");
    if (name.empty() || value.empty()) {
        throw YdbException("Both \"name\" and \"value\" attributes must be specified");
    }
    // The block's map is built at its end, in one sort; the first of a
    // repeated name is kept there.
    _pendingEnums.emplace_back(std::move(name), std::move(value));
}

void YdbParser::startConfig(const char** attrs) {
    if (_currentConfig) {
        throw YdbException("config tag can't appear within other config");
    }
    _currentConfig.reset(new YdbConfig);
    _pendingEnums.clear();
    assignAttrs(attrs, anyAttr, _currentConfig->attrs);
    // Acted on at the start tag, so bigEndianArr and the include paths hold for what is read after
    // it.
    for (int i = 0; i < attrCount(attrs); ++i) {
        const std::string name = attrName(attrs, i);
        const std::string value = attrValue(attrs, i);
        if (name == TAG_ATTR_BIG_ENDIAN) {
            int32_t v = 0;
            if (!parseSigned32(value, &v)) {
                throw YdbException("Filed to parse the \"" + name + "\" attribute value: \"" + value + "\"");
            }
            _ydbCtxt->bigEndianArr = v != 0;
        } else if (name == TAG_ATTR_INCLUDE_PATH) {
            // With main file /p/main.xml and the value inc;/q the list grows from /p to /p, inc,
            // /q, and then /p/inc, as inc is the one entry without a root directory.
            std::vector<std::string> pieces;
            boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(";"));
            StringVector& paths = _ydbCtxt->includePaths;
            paths.insert(paths.end(), pieces.begin(), pieces.end());
            // Relative entries are also tried beside the main file; without a
            // main file (a text in memory) there is no such place.
            const std::string mainDir = boost::filesystem::path(_ydbCtxt->mainFileName).parent_path().string();
            if (!mainDir.empty()) {
                // A copy is walked because push_back on paths would invalidate the iterators and
                // also feed the new entries back into the loop.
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
    // The key is the trimmed name from the tag. It is entered before the nested load, so files
    // that include each other by the same names, or one file included from two places, are read
    // once and the recursion ends.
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
    // The nested parser fills the same Ydb, so its nodes, configs and paths are there for the rest
    // of this file. Its message is rethrown and keeps its beginning, on which the "out of memory"
    // test of loadDb depends.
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
    assignAttrs(attrs, notPathAttr, _ydbCtxt->instAttrs[path]);
}

void YdbParser::startNode(const char** attrs) {
    if (_currentNode) {
        throw YdbException("Nested nodes are not allowed");
    }
    const char *nameAttr, *sizeAttr, *descAttr, *unionAttr;
    pickAttrs(attrs, {AttrPick{"name", &nameAttr}, AttrPick{"size", &sizeAttr}, AttrPick{"descr", &descAttr},
                      AttrPick{"attr_is_union", &unionAttr}});
    std::unique_ptr<YdbNode> node(new YdbNode);
    const std::string& name = node->name;
    assignTrimmedName(node->name, nameAttr);
    if (name.empty()) {
        throw YdbException("Missing node name");
    }
    if (*sizeAttr == '\0') {
        throw YdbException("Missing node size");
    }
    checkNameLength(name, "Node");
    // Looks at nodes already closed, also those of other files, since a node enters nodesMap only
    // in endNode.
    NodesMap::const_iterator dup = _ydbCtxt->nodesMap.find(name);
    if (dup != _ydbCtxt->nodesMap.end()) {
        throw YdbException("node \"" + name + "\" is already defined in file: \"" + dup->second->fileName +
                           "\" line: " + std::to_string(dup->second->lineNumber));
    }
    node->size = sizeBits(sizeAttr);
    assignDesc(node->desc, descAttr);
    const std::string isUnion = unionAttr;
    if (!isUnion.empty()) {
        int32_t v = 0;
        if (!parseSigned32(isUnion, &v)) {
            throw YdbException("Invalid attr_is_union value: \"" + isUnion + "\"");
        }
        node->isUnion = v != 0;
    }
    node->fileName = _fileName;
    node->lineNumber = _tagLine;
    // Room for the fields of most nodes, instead of growing the list from
    // one field.
    node->fields.reserve(16);
    storeAttrs(attrs, node->attrs);
    // Handed over last: if anything above throws, the node is freed by its unique_ptr and
    // _currentNode stays empty.
    _currentNode = std::move(node);
}

void YdbParser::startField(const char** attrs) {
    if (!_currentNode) {
        throw YdbException("Field definition outside of node");
    }
    if (_currentField) {
        throw YdbException("Nested fields are not allowed");
    }
    const char *nameAttr, *offsetAttr, *sizeAttr, *descAttr, *lowAttr, *highAttr, *subNodeAttr, *ifdefAttr, *ifAttr,
        *enumAttr;
    pickAttrs(attrs, {AttrPick{"name", &nameAttr}, AttrPick{"offset", &offsetAttr}, AttrPick{"size", &sizeAttr},
                      AttrPick{"descr", &descAttr}, AttrPick{"low_bound", &lowAttr}, AttrPick{"high_bound", &highAttr},
                      AttrPick{"subnode", &subNodeAttr}, AttrPick{"inst_ifdef", &ifdefAttr},
                      AttrPick{"inst_if", &ifAttr}, AttrPick{"enum", &enumAttr}});
    // Most fields have no condition; the end of the field looks one up only
    // when the field has it.
    _currentFieldConditional = *ifdefAttr || *ifAttr;
    std::unique_ptr<YdbField> field(new YdbField);
    assignTrimmedName(field->name, nameAttr);
    const std::string& name = field->name;
    if (*descAttr) {
        assignDesc(field->desc, descAttr);
    }
    if (name.empty()) {
        throw YdbException("Missing field name");
    }
    if (*sizeAttr == '\0') {
        throw YdbException("Missing field size");
    }
    checkNameLength(name, "Field");

    field->size = sizeBits(sizeAttr);
    field->lowBound = parseBound(lowAttr, "low_bound");
    field->highBound = parseBound(highAttr, "high_bound");
    field->subNode = subNodeAttr;
    // Checked before the modulo below, which would otherwise divide by zero.
    if (field->arrayLen() == 0) {
        throw YdbException("In field \"" + name + "\" invalid array bounds: " + lowAttr + " to " + highAttr);
    }
    // Elements must have equal whole sizes: 100 bits over 3 elements leave a remainder of 1, and
    // the message shows 33.33.
    if (field->isArray() && field->size % field->arrayLen() != 0) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.2f",
                      static_cast<double>(field->size) / static_cast<double>(field->arrayLen()));
        throw YdbException("In field \"" + name + "\" invalid array element size \"" + buf + "\"");
    }

    const YdbNode* node = _currentNode.get();
    // Without an offset the field starts where the previous one ends: after 8 bits at 16 it gets
    // 24. The list holds only kept fields, so one dropped by its condition takes no room.
    bool autoPlaced = *offsetAttr == '\0';
    if (!autoPlaced) {
        field->offset = sizeBits(offsetAttr);
    } else if (node->fields.empty()) {
        field->offset = 0;
    } else {
        const YdbField* prev = node->fields.back().get();
        // Added in 64 bits, so that a start beyond 32 bits is reported instead of wrapping to a
        // low offset.
        const u_int64_t next = static_cast<u_int64_t>(prev->offset) + prev->size;
        if (next > 0xFFFFFFFFULL) {
            char at[32];
            std::snprintf(at, sizeof(at), "0x%llx", static_cast<unsigned long long>(next));
            throw YdbException("Field \"" + name + "\" placed after field \"" + prev->name + "\" would start at bit " +
                               at + ", beyond 32 bits");
        }
        field->offset = static_cast<u_int32_t>(next);
    }
    // Declared offsets move into the mirrored numbering in which the node is
    // checked; an offset placed after the previous field is already in it.
    if (_ydbCtxt->bigEndianArr && !autoPlaced) {
        // endNode mirrors the kept fields once more to get back to the declared numbering, so
        // bigEndianArr has to be the same there as here.
        field->offset = mirror(field->offset, field->eSize(), node->size);
    }
    if (static_cast<u_int64_t>(field->offset) + field->size > 0x100000000ULL) {
        char range[64];
        std::snprintf(range, sizeof(range), "bit 0x%x with %u bits", field->offset, field->size);
        throw YdbException("Field \"" + name + "\" at " + range + " ends beyond bit 0xffffffff");
    }

    // Strict unions hold only subnodes made of whole dwords. The size limit that follows holds in
    // both modes, since the members of a union share the node's space.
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

    storeAttrs(attrs, field->attrs);
    // No name in a list shorter than the longest name can be too long.
    if (std::strlen(enumAttr) > MAX_NAME_LEN) {
        // The lookup cannot fail: the value is not empty, so storeAttrs has kept it. The list is
        // walked by commas, and a name ends at its equals sign, or at the comma when it has none.
        // In A,B=1 the sign found for A lies beyond its comma and is ignored, so both names have
        // length 1.
        const std::string& list = field->attrs.at("enum");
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

// Takes the field from startField and files it under the node's fields, or under condFields when a
// condition drops it. Conditions see the configs closed so far, so a define must stand before the
// fields that test it.
void YdbParser::endField() {
    YdbNode* node = _currentNode.get();
    std::unique_ptr<YdbField> field = std::move(_currentField);
    if (!node || !field) {
        return;
    }
    // The subnode of a field in the node named root becomes the database's rootNode; if there are
    // several such fields, the last one stays.
    if (node->name == "root") {
        _ydbCtxt->rootNode = field->subNode;
    }
    if (!_currentFieldConditional) {
        appendKeptField(node, std::move(field));
        return;
    }

    bool keep = true;
    AttrsMap::const_iterator ifdef = field->attrs.find("inst_ifdef");
    if (ifdef != field->attrs.end()) {
        keep = false;
        for (const std::unique_ptr<YdbConfig>& c : _ydbCtxt->configs) {
            AttrsMap::const_iterator d = c->attrs.find("define");
            // The name is the part before the equals sign: define A=1 satisfies inst_ifdef A.
            // Without the sign find gives npos, and substr returns the whole text.
            if (d != c->attrs.end() && d->second.substr(0, d->second.find('=')) == ifdef->second) {
                keep = true;
                break;
            }
        }
    }
    AttrsMap::const_iterator cond = field->attrs.find("inst_if");
    // Evaluated only if inst_ifdef did not already drop the field, so an expression may use a
    // variable that its inst_ifdef asks for.
    if (keep && cond != field->attrs.end()) {
        YdbExpr ev;
        ev.setVars(&defineVars());
        const char* p = cond->second.c_str();
        u_int64_t value = 0;
        int rc = ev.expr(&p, &value);
        if (rc < 0) {
            throw YdbException("Error evaluating expression \"" + cond->second + "\" : " + YdbExpr::statusStr(rc));
        }
        keep = value != 0;
    }

    if (!keep) {
        // Dropped fields stay with the node for the XML writer, but take no part in the checks and
        // the reserved filling of endNode.
        node->condFields.push_back(std::move(field));
        return;
    }
    appendKeptField(node, std::move(field));
}

void YdbParser::appendKeptField(YdbNode* node, std::unique_ptr<YdbField> field) {
    // Compared with kept fields only, so strict mode accepts alternatives of one name whose
    // conditions exclude each other.
    if (_strict) {
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            if (f->name == field->name) {
                throw YdbException("The field \"" + field->name + "\" isn't unique in node");
            }
        }
    }
    node->fields.push_back(std::move(field));
}

AttrsMap& YdbParser::defineVars() {
    // Blocks are only ever appended, and an appended block never changes:
    // the variables need building again only when a block was added.
    const ConfigList& configs = _ydbCtxt->configs;
    if (_defineVarsBlocks == configs.size()) {
        return _defineVars;
    }
    _defineVars.clear();
    for (const std::unique_ptr<YdbConfig>& c : configs) {
        AttrsMap::const_iterator d = c->attrs.find("define");
        if (d == c->attrs.end()) {
            continue;
        }
        const std::string& def = d->second;
        // A define without a value is 0 to expressions; a name defined twice takes its last value.
        // Of A=1=2 only 1 is used: eq is 1, eq2 is 3, and 3 - 1 - 1 = 1 character is taken from
        // position 2.
        size_t eq = def.find('=');
        if (eq == std::string::npos) {
            _defineVars[def] = "0";
        } else {
            size_t eq2 = def.find('=', eq + 1);
            _defineVars[def.substr(0, eq)] =
                def.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
        }
    }
    _defineVarsBlocks = configs.size();
    return _defineVars;
}

// Finishes the node in a fixed order: sort, check for overlaps and collect gaps, append the
// reserved fields, mirror back, sort again. The walk needs ascending offsets in the mirrored
// numbering, so the fields may be turned back only after it, and exactly once.
void YdbParser::endNode() {
    std::unique_ptr<YdbNode> node = std::move(_currentNode);
    if (!node) {
        return;
    }
    auto less = [](const std::unique_ptr<YdbField>& a, const std::unique_ptr<YdbField>& b) {
        return compareFieldsPtr(a.get(), b.get());
    };
    // Fields are mostly written in order. Strictly ascending offsets have
    // one sorted order, which the sort would only confirm; equal offsets
    // are left to the sort, whose order among them is its own.
    auto sortFields = [&less](FieldsList& fields) {
        auto notAscending = [](const std::unique_ptr<YdbField>& a, const std::unique_ptr<YdbField>& b) {
            return !(a->offset < b->offset);
        };
        if (std::adjacent_find(fields.begin(), fields.end(), notAscending) != fields.end()) {
            std::sort(fields.begin(), fields.end(), less);
        }
    };
    // Union members share the same bits by design, so they keep their written order and skip the
    // overlap walk.
    if (!node->isUnion) {
        sortFields(node->fields);
    }
    FieldsList extra;
    u_int32_t end = 0;
    if (!node->isUnion) {
        YdbField placeholder;
        placeholder.offset = 0;
        // Starts the walk at bit 0, so a gap before the first field is found like those between
        // fields.
        const YdbField* prev = &placeholder;
        for (const std::unique_ptr<YdbField>& f : node->fields) {
            end = prev->offset + prev->size;
            // The unsigned difference read as signed turns an overlap negative: a field at 8 after
            // one ending at 16 gives -8. One at 40 after an end of 32 gives a gap of 8.
            int32_t gap = static_cast<int32_t>(f->offset - end);
            if (gap < 0) {
                throw YdbException("Field: " + f->name + " " + formatAddr(f->offset, f->size) +
                                   " overlaps with Field: " + prev->name + " " + formatAddr(prev->offset, prev->size));
            }
            if (gap > 0 && _addReserved) {
                // Collected apart, as inserting into the node's own list would invalidate the loop
                // over it.
                addReserved(extra, end, static_cast<u_int32_t>(gap));
            }
            prev = f.get();
        }
        end = prev->offset + prev->size;
    }
    if (_addReserved) {
        if (node->isUnion) {
            // For a union the reserved run covers the whole size, whatever its members occupy.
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
        // The fillers stand at the end and mirroring changes the order within dwords, so the list
        // is sorted anew.
        sortFields(node->fields);
    }
    std::string name = node->name;
    _ydbCtxt->nodesMap[std::move(name)] = std::move(node);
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
    // Set before parsing, since startConfig takes the directory for relative include paths from
    // it.
    mainFileName = fileName;
    YdbParser parser(fileName, this, addReserved, progressObj, strict);
    const bool parsed = parser.load();
    return finishLoad(*this, parser, parsed, strict);
}

bool Ydb::loadFromString(const char* xmlData, bool addReserved, YdbProgress* progressObj, bool strict) {
    // On a Ydb without include paths the empty name makes a point the first one, so includes of a
    // text are looked up in the working directory first.
    YdbParser parser("", this, addReserved, progressObj, strict);
    const bool parsed = parser.loadFromString(xmlData);
    return finishLoad(*this, parser, parsed, strict);
}
