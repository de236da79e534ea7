// Loader of register databases written as XML: one parser per document
// (the main file, each included file, or a text in memory), on expat's start
// and end element callbacks.
#ifndef YDB_PARSER_YDB_XML_PARSER_H
#define YDB_PARSER_YDB_XML_PARSER_H

#include <expat.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ydb_db.h"

class YdbParser {
public:
    // Longest node, field or enumerator name accepted; names are copied into
    // caller buffers of MAX_NAME_LEN + 1 bytes.
    static const size_t MAX_NAME_LEN = 255;

    static const char* const TAG_NODES_DEFINITION;
    static const char* const TAG_RCS_HEADERS;
    static const char* const TAG_CONFIG;
    static const char* const TAG_ENUM;
    static const char* const TAG_INCLUDE;
    static const char* const TAG_INFO;
    static const char* const TAG_NODE;
    static const char* const TAG_FIELD;
    static const char* const TAG_INSTANCE_OPS;
    static const char* const TAG_INSTANCE_OP_ATTR_REPLACE;
    static const char* const TAG_ATTR_ENUM;
    static const char* const TAG_ATTR_BIG_ENDIAN;
    static const char* const TAG_ATTR_INCLUDE_PATH;

    YdbParser(const std::string& fileName, Ydb* ydbCtxt, bool addReserved, YdbProgress* progressObj, bool strict);
    YdbParser(const YdbParser&) = delete;
    YdbParser& operator=(const YdbParser&) = delete;

    bool load();
    bool loadFromString(const char* xmlData);
    std::string getError() const { return _lastError; }

    std::string findFile(const std::string& fileName) const;
    // Bit count of a size text: B (bytes) or B.b (bytes and bits). The text
    // is lowered in place.
    static u_int32_t addr2int(std::string& text);
    static void addReserved(FieldsList& fields, u_int32_t offset, u_int32_t size);
    static std::string descXmlToNative(const std::string& desc);
    static std::string descNativeToXml(const std::string& desc);
    static u_int32_t dword(u_int32_t offset) { return offset / 32 * 4; }
    static u_int32_t startBit(u_int32_t offset) { return offset % 32; }

    static int attrCount(const char** attrs);
    static std::string attrName(const char** attrs, int i);
    static std::string attrValue(const char** attrs, int i);
    static std::string attrValue(const char** attrs, const std::string& name);

private:
    static void XMLCALL startElementCb(void* userData, const XML_Char* name, const XML_Char** attrs);
    static void XMLCALL endElementCb(void* userData, const XML_Char* name);
    void startElement(const char* name, const char** attrs);
    void endElement(const char* name);

    bool parseChunk(const char* data, size_t len, bool isFinal);
    bool parseText(const char* text, size_t len, bool isFinal);
    void fail(const std::string& message);
    // A callback ran out of memory: stops the parse without allocating.
    void failOutOfMemory() noexcept;
    bool finishError(const std::string& suffix);

    void startConfig(const char** attrs);
    void startEnum(const char** attrs);
    void startInclude(const char** attrs);
    void startAttrReplace(const char** attrs);
    void startNode(const char** attrs);
    void startField(const char** attrs);
    void endField();
    void appendKeptField(YdbNode* node, std::unique_ptr<YdbField> field);
    void endNode();
    // The defines of the config blocks read so far, as variables of field
    // conditions.
    AttrsMap& defineVars();
    u_int32_t mirror(u_int32_t offset, u_int32_t eSize, u_int32_t nodeSize) const;
    // Line of the start tag being read, as expat numbers lines.
    int32_t tagLine();

    struct XmlParserFree {
        void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
    };

    Ydb* _ydbCtxt;
    std::unique_ptr<XML_ParserStruct, XmlParserFree> _xmlParser;
    std::string _fileName;
    std::string _lastError;
    bool _addReserved;
    int32_t _progressCnt;
    YdbProgress* _progressObj;
    bool _strict;
    std::string _currentTagValue;
    // The elements being read; each goes to the database at its end tag.
    std::unique_ptr<YdbNode> _currentNode;
    std::unique_ptr<YdbField> _currentField;
    std::unique_ptr<YdbConfig> _currentConfig;
    bool _currentFieldConditional = false;  // the open field has inst_ifdef or inst_if
    bool _instanceOps;

    // Enumerators of the open config block, in document order.
    std::vector<std::pair<std::string, std::string>> _pendingEnums;
    AttrsMap _defineVars;
    size_t _defineVarsBlocks = static_cast<size_t>(-1);  // config blocks _defineVars was built from
    int32_t _tagLine;                                    // line of the element being started

    // The text being parsed and how far its lines are counted:
    // _linesBefore line ends lie before byte _linesCountedTo.
    enum class LineCounting { UNDECIDED, OWN, EXPAT };
    const char* _text = nullptr;
    size_t _textLen = 0;
    LineCounting _lineCounting = LineCounting::UNDECIDED;
    size_t _linesCountedTo = 0;
    u_int64_t _linesBefore = 0;
    bool _failed;               // a callback raised an error
    bool _outOfMemory = false;  // ...for want of memory
    std::string _pendingError;  // its message, positioned
};

#endif
