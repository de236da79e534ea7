// Register-database XML text in: load it, expand and dump a few of its
// nodes through the facade, write it back. No crash, leak or hang.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ydb_db.h"
#include "ydb_parser.h"

namespace {

// Includes are looked up only under a directory that does not exist, so the
// input never reaches the files of the machine. An include_path setting
// could add other directories, and a document type could build one from
// entities: such inputs are skipped.
const char* const kNoDir = "/nonexistent-ydb-fuzz-dir";

bool reachesFiles(const std::string& text) {
    return text.find("include_path") != std::string::npos || text.find("<!DOCTYPE") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (reachesFiles(text)) {
        return 0;
    }
    static FILE* sink = std::fopen("/dev/null", "w");

    Ydb db;
    db.includePaths.push_back(kNoDir);
    const bool strict = size > 0 && (data[0] & 1);
    const bool reserved = size > 0 && (data[0] & 2);
    if (!db.loadFromString(text.c_str(), reserved, nullptr, strict)) {
        return 0;
    }
    db.toXml();

    int expanded = 0;
    for (const NodesMap::value_type& n : db.nodesMap) {
        if (++expanded > 8 || n.second->size > 8192) {
            break;
        }
        std::unique_ptr<YdbInstance> root(db.createLayout(n.first, (size & 1) != 0));
        if (!root) {
            continue;
        }
        std::vector<u_int8_t> buf(root->size / 8 + 16, 0xA5);
        for (YdbInstance* leaf : root->getLeafFields()) {
            leaf->pushBuf(buf.data(), leaf->popBuf(buf.data()) + 1);
            std::string name;
            leaf->intToEnum(leaf->popBuf(buf.data()), name);
        }
    }

    // The same text through the facade, as the dump tool reads databases
    // (its includes would be looked up beside the working directory).
    if (text.find("include") != std::string::npos) {
        return 0;
    }
    ydb_db_t* handle = db_create();
    if (db_load_from_str(handle, text.c_str(), 0) == 0 && sink) {
        int dumped = 0;
        for (const NodesMap::value_type& n : db.nodesMap) {
            if (++dumped > 4 || n.second->size > 8192) {
                break;
            }
            ydb_node_t* node = db_get_node(handle, n.first.c_str());
            if (node) {
                std::vector<u_int8_t> buf(static_cast<size_t>(db_node_size(node)) / 8 + 16, 0x5A);
                db_node_dump(node, buf.data(), DB_FORMAT_FULL_DETAILS, sink);
                db_node_destroy(node);
            }
        }
    }
    db_destroy(handle);
    return 0;
}
