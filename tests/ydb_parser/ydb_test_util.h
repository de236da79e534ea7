// Builds small databases in memory for the tests.
#ifndef TESTS_YDB_PARSER_YDB_TEST_UTIL_H
#define TESTS_YDB_PARSER_YDB_TEST_UTIL_H

#include <initializer_list>
#include <memory>
#include <string>

#include "ydb_db.h"

// Describes nodes as short literals and turns them into records held by a database's nodesMap. A
// test lists one FieldSpec per field, leaving out trailing members that keep their defaults, and
// addNode copies them in the order given, without checking offsets, sizes or overlaps.
struct FieldSpec {
    std::string name;
    u_int32_t offset;
    u_int32_t size;
    std::string subNode = "";
    u_int32_t low = 0;
    u_int32_t high = 0;
    AttrsMap attrs = {};
};

inline YdbNode* addNode(Ydb& db, const std::string& name, u_int32_t size, std::initializer_list<FieldSpec> fields,
                        bool isUnion = false, AttrsMap attrs = {}) {
    std::unique_ptr<YdbNode> node(new YdbNode);
    node->name = name;
    node->size = size;
    node->isUnion = isUnion;
    node->attrs = attrs;
    for (const FieldSpec& s : fields) {
        std::unique_ptr<YdbField> f(new YdbField);
        f->name = s.name;
        f->offset = s.offset;
        f->size = s.size;
        f->subNode = s.subNode;
        f->lowBound = s.low;
        f->highBound = s.high;
        f->attrs = s.attrs;
        node->fields.push_back(std::move(f));
    }
    // The map owns the node. Adding a name it already holds destroys the former node, so pointers
    // returned for that one dangle.
    std::unique_ptr<YdbNode>& slot = db.nodesMap[name];
    slot = std::move(node);
    return slot.get();
}

// Owns an expanded tree.
typedef std::unique_ptr<YdbInstance> InstPtr;

#endif
