// Register database: node and field definitions, the expanded instance
// tree of a node, and the database object that owns the definitions.
// Sizes and offsets are counted in bits.
#ifndef YDB_PARSER_YDB_DB_H
#define YDB_PARSER_YDB_DB_H

#include <sys/types.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ydb_common.h"
#include "ydb_expr.h"

class YdbInstance;
// Elements found by a lookup; they belong to their tree.
typedef std::vector<YdbInstance*> InstancesList;
// Elements owned by their parent (or by the caller of createInstance).
typedef std::vector<std::unique_ptr<YdbInstance>> InstancePtrList;

// Progress callback given to loading and expansion; the library has no
// implementation of its own.
class YdbProgress {
public:
    virtual ~YdbProgress() {}
    virtual int progress(int, int) = 0;
};

struct IncludeFileInfo {
    std::string fullPath;          // where the file was found; empty when not found
    std::string includedFromFile;  // "ROOT" for the main file
    int32_t includedFromLine = 0;
};
typedef std::map<std::string, IncludeFileInfo> IncludeFileMap;

// Byte address of the dword of a bit position (floor for negative positions).
int32_t dword(int32_t bits);
// Position inside the dword, with the sign of bits.
int32_t startBit(int32_t bits);
// "0x%x.%u:%u": dword byte address, bit inside the dword and size.
std::string formatAddr(u_int32_t offs, u_int32_t size);

class YdbField {
public:
    static const u_int32_t NOT_PLACED = 0xFFFFFFFFU;

    std::string name;
    u_int32_t size = 0;
    u_int32_t offset = NOT_PLACED;
    std::string desc;
    u_int32_t lowBound = 0;
    u_int32_t highBound = 0;
    std::string subNode;
    AttrsMap attrs;
    bool isReserved = false;
    void* userData = nullptr;

    bool isLeaf() const { return subNode.empty(); }
    bool isStruct() const { return !isLeaf(); }
    bool isArray() const { return lowBound != highBound; }
    u_int32_t arrayLen() const { return highBound - lowBound + 1; }
    // Element size; 0 for bounds whose element count wraps to 0.
    u_int32_t eSize() const {
        u_int32_t n = arrayLen();
        return n == 0 ? 0 : size / n;
    }
    bool operator<(const YdbField& other) const { return offset < other.offset; }

    std::string toXml(const std::string& addPrefix = "") const;
    void print(int32_t indent = 0) const;
};

class YdbNode {
public:
    std::string name;
    u_int32_t size = 0;
    bool isUnion = false;
    std::string desc;
    FieldsList fields;
    FieldsList condFields;
    AttrsMap attrs;
    std::string fileName;
    int32_t lineNumber = 0;
    void* userData = nullptr;

    std::string toXml(const std::string& addPrefix = "") const;
    void print(int32_t indent = 0) const;
};

class YdbConfig {
public:
    AttrsMap attrs;
    AttrsMap enums;

    std::string toXml() const;
    void print(int32_t indent = 0) const;
};

class YdbInstance {
public:
    YdbField* fieldDesc = nullptr;
    YdbNode* nodeDesc = nullptr;
    YdbInstance* parent = nullptr;
    std::string name;
    InstancePtrList subItems;
    u_int32_t offset = YdbField::NOT_PLACED;
    u_int32_t size = 0;
    AttrsMap attrs;
    u_int32_t arrIdx = 0;
    AttrsMap vars;
    void* userData = nullptr;

    bool isLeaf() const { return nodeDesc == nullptr; }
    bool isNode() const { return !isLeaf(); }
    bool isUnion() const { return isNode() && nodeDesc->isUnion; }
    bool isStruct() const { return isNode() && !nodeDesc->isUnion; }
    bool isPartOfArray() const { return fieldDesc && fieldDesc->isArray(); }
    bool isReserved() const { return fieldDesc && fieldDesc->isReserved; }
    u_int32_t dwordAddr() const { return offset / 32 * 4; }
    u_int32_t startBit() const { return offset % 32; }
    bool operator<(const YdbInstance& other) const { return offset < other.offset; }

    u_int64_t popBuf(const u_int8_t* buf) const;
    void pushBuf(u_int8_t* buf, u_int64_t value) const;

    // Lookups and names.
    YdbInstance* getChildByPath(const std::string& path, bool isCaseSensitive = true);
    InstancesList findChild(const std::string& childName, bool isCaseSensitive = true, bool by_inst_name = false);
    std::string fullName(int32_t skipLevel = 0) const;
    InstancesList getLeafFields();

    // Attributes.
    std::string getAttr(const std::string& attrName) const;
    void setAttr(const std::string& attrName, const std::string& attrValue);

    // Enumerations of the "enum" attribute (NAME=VALUE entries separated by ",").
    bool isEnumExists() const;
    std::vector<u_int64_t> getEnumValues() const;
    bool intToEnum(u_int64_t val, std::string& valName) const;
    std::map<std::string, u_int64_t> getEnumMap() const;
    bool enumToInt(const std::string& name, u_int64_t& val) const;

    void print(int32_t indent = 0) const;
};

// XML text escaping of the five special characters.
std::string encodeXml(const std::string& data);
// i tab characters.
std::string indentString(int32_t i);

bool compareFieldsPtr(const YdbField* a, const YdbField* b);
bool compareFieldsPtr(const YdbInstance* a, const YdbInstance* b);

class Ydb {
public:
    // Most substitutions evalExpr makes in one text; more means the
    // variables refer to one another in a cycle.
    static const unsigned MAX_SUBSTITUTIONS = 4096;
    // Most elements one createLayout makes below its root. Arrays and nested
    // nodes multiply, so a small document can describe a layout of billions
    // of elements; such a layout is refused before it exhausts memory. The
    // largest layouts of the databases built in have about 11,000.
    static const u_int32_t MAX_INSTANCES = 1U << 18;

    std::string version;
    NodesMap nodesMap;
    ConfigList configs;
    std::string rootNode;
    bool bigEndianArr = false;
    InstanceAttrs instAttrs;
    std::string srcDocName;
    std::string srcDocVer;
    StringVector includePaths;
    std::string mainFileName;
    IncludeFileMap includedFiles;
    StringVector warnings;
    std::string _lastError;
    YdbExpr ydbExpr;

    Ydb() = default;
    Ydb(const Ydb&) = delete;
    Ydb& operator=(const Ydb&) = delete;
    ~Ydb();

    std::string getLastError() const { return _lastError; }

    // Loading (XML). Both return false with the reason in _lastError.
    bool load(const std::string& fileName, bool addReserved = false, YdbProgress* progressObj = nullptr,
              bool strict = false);
    bool loadFromString(const char* xmlData, bool addReserved = false, YdbProgress* progressObj = nullptr,
                        bool strict = false);

    // Writing and printing. toXml returns an empty text on failure.
    std::string toXml(StringVector nodeNames = StringVector(), bool addRootNode = false,
                      const std::string& rootName = "", const std::string& addPrefix = "");
    void print(int32_t indent = 0) const;

    // Layout expansion. createLayout never throws; it returns null with the
    // reason in _lastError. depth: -1 all levels, 0 the root alone, n levels.
    YdbInstance* createLayout(const std::string& rootNodeName, bool isExprEval = false,
                              YdbProgress* progressObj = nullptr, int32_t depth = -1);
    InstancePtrList createInstance(YdbField* fieldDesc, YdbInstance* parent, AttrsMap vars, bool isExprEval,
                                   YdbProgress* progressObj, int32_t depth);
    u_int32_t calcArrOffset(const YdbField* fieldDesc, const YdbInstance* parent, u_int32_t arrIdx);
    std::string evalExpr(std::string expr, AttrsMap* vars);
    bool checkInstSizeConsistency();
    StringVector getNodeDeps(const std::string& nodeName);

private:
    // What createLayout is expanding, while it runs.
    struct Expansion {
        const std::string& nodeName;
        u_int32_t instances;
    };
    Expansion* _expansion = nullptr;

    void defineFieldVars(const YdbField* fieldDesc, const YdbInstance* inst, AttrsMap& vars);
    void collectNodeDeps(const std::string& nodeName, std::vector<std::string>& stack, std::set<std::string>& deps);
};

#endif
