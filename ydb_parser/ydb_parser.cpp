// Plain-function facade over Ydb: handles wrap the database and expanded
// nodes; failures leave their message in one shared text.
#include "ydb_parser.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ydb_db.h"

namespace {

// One expansion of a node: its tree, the tree's leaves in layout order, and
// the leaves' full names below the root, which path lookups compare.
struct ExpandedNode {
    std::unique_ptr<YdbInstance> root;
    InstancesList leaves;
    std::vector<std::string> paths;
};

}  // namespace

struct ydb_db_handle {
    Ydb db;
    // Callers ask for the same few nodes over and over (once per context,
    // queue entry or segment they print), and the facade only ever reads a
    // tree: each node is expanded once per load and its tree is shared by
    // the node handles made from it. A tree depends on the definitions only
    // through its root's size, which a later expansion of a node that holds
    // this one may change; a tree whose size no longer matches is expanded
    // again.
    std::map<std::string, std::shared_ptr<const ExpandedNode>> expanded;
};

struct ydb_node_handle {
    std::shared_ptr<const ExpandedNode> node;
};

namespace {

char err[1024] = "";

void setError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setError(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(err, sizeof(err), format, ap);
    va_end(ap);
}

YdbInstance* inst(ydb_field_t* field) { return reinterpret_cast<YdbInstance*>(field); }

ydb_field_t* handle(YdbInstance* i) { return reinterpret_cast<ydb_field_t*>(i); }

// Copies at most DB_NAME_BUF_SIZE - 1 characters and the NUL.
void copyName(const std::string& text, char* out) {
    size_t n = text.size() < DB_NAME_BUF_SIZE - 1 ? text.size() : DB_NAME_BUF_SIZE - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string lowered(const std::string& s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

ydb_db_t* db_create(void) { return new ydb_db_handle; }

void db_destroy(ydb_db_t* db) { delete db; }

// One load of a database, from a file or a text. Running out of memory
// anywhere in it fails the load like any other error, with errno ENOMEM.
template <typename Load>
int loadDb(ydb_db_t* db, Load load) {
    db->expanded.clear();
    try {
        if (!load()) {
            const std::string reason = db->db.getLastError();
            const bool outOfMemory = reason.compare(0, 13, "out of memory") == 0;
            setError("Failed to load zorbe project: %s", reason.c_str());
            if (outOfMemory) errno = ENOMEM;
            return 1;
        }
    } catch (const std::bad_alloc&) {
        setError("Failed to load zorbe project: %s", "out of memory");
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

int db_load(ydb_db_t* db, const char* ydb_file_path, int add_reserved) {
    return loadDb(db,
                  [&] { return db->db.load(ydb_file_path ? ydb_file_path : "", add_reserved != 0, nullptr, false); });
}

int db_load_from_str(ydb_db_t* db, const char* ydb_data, int add_reserved) {
    return loadDb(db,
                  [&] { return db->db.loadFromString(ydb_data ? ydb_data : "", add_reserved != 0, nullptr, false); });
}

void db_print_nodes(ydb_db_t* db) {
    std::printf("DB nodes list:\n");
    int i = 1;
    for (const NodesMap::value_type& n : db->db.nodesMap) {
        std::printf("%-5d) %s\n", i++, n.first.c_str());
    }
}

const char* db_get_last_err(void) { return err; }

ydb_node_t* db_get_node(ydb_db_t* db, const char* node_name) {
    const std::string name = node_name ? node_name : "";
    std::unique_ptr<ydb_node_handle> node(new (std::nothrow) ydb_node_handle);
    if (!node) {
        setError("Failed to allocate memory for node");
        return nullptr;
    }
    try {
        std::shared_ptr<const ExpandedNode>& cached = db->expanded[name];
        if (cached) {
            NodesMap::const_iterator def = db->db.nodesMap.find(name);
            if (def != db->db.nodesMap.end() && def->second->size == cached->root->size) {
                node->node = cached;
                return node.release();
            }
            cached.reset();
        }
        std::unique_ptr<YdbInstance> root(db->db.createLayout(name, false, nullptr, -1));
        if (!root) {
            db->expanded.erase(name);
            setError("Failed to create node %s: %s", name.c_str(), db->db.getLastError().c_str());
            return nullptr;
        }
        std::shared_ptr<ExpandedNode> made = std::make_shared<ExpandedNode>();
        made->leaves = root->getLeafFields();
        made->paths.reserve(made->leaves.size());
        for (const YdbInstance* leaf : made->leaves) {
            made->paths.push_back(leaf->fullName(1));
        }
        made->root = std::move(root);
        cached = made;
        node->node = std::move(made);
    } catch (const std::bad_alloc&) {
        db->expanded.erase(name);
        setError("Failed to allocate memory for node");
        return nullptr;
    }
    return node.release();
}

void db_node_destroy(ydb_node_t* node) { delete node; }

int db_node_size(ydb_node_t* node) { return static_cast<int>(node->node->root->size); }

int db_node_num_of_fields(ydb_node_t* node) { return static_cast<int>(node->node->leaves.size()); }

void db_node_name(ydb_node_t* node, char* name) { copyName(node->node->root->name, name); }

ydb_field_t* db_node_get_field(ydb_node_t* node, int field_idx) {
    if (field_idx < 0 || static_cast<size_t>(field_idx) >= node->node->leaves.size()) {
        setError("index out of range");
        return nullptr;
    }
    return handle(node->node->leaves[static_cast<size_t>(field_idx)]);
}

ydb_field_t* db_node_get_field_by_path(ydb_node_t* node, const char* path, int is_case_sensitive) {
    const std::string wanted = path ? path : "";
    const std::string wantedLow = is_case_sensitive ? wanted : lowered(wanted);
    const ExpandedNode& n = *node->node;
    for (size_t i = 0; i < n.leaves.size(); ++i) {
        const std::string& full = n.paths[i];
        if (is_case_sensitive ? full == wanted : lowered(full) == wantedLow) {
            return handle(n.leaves[i]);
        }
    }
    setError("Can't find field (%s)", wanted.c_str());
    return nullptr;
}

void db_field_name(ydb_field_t* field, char* name) { copyName(inst(field)->name, name); }

void db_field_full_name(ydb_field_t* field, int skip_level, char* name) {
    copyName(inst(field)->fullName(skip_level + 1), name);
}

int db_field_offset(ydb_field_t* field) { return static_cast<int>(inst(field)->offset); }

int db_field_size(ydb_field_t* field) { return static_cast<int>(inst(field)->size); }

u_int64_t db_field_value(ydb_field_t* field, const u_int8_t* buf) { return inst(field)->popBuf(buf); }

void db_field_set_value(ydb_field_t* field, u_int8_t* buf, u_int64_t value) { inst(field)->pushBuf(buf, value); }

int db_field_enum(ydb_field_t* field, u_int64_t value, char* enum_str) {
    std::string name;
    if (inst(field)->intToEnum(value, name)) {
        copyName(name, enum_str);
        return 1;
    }
    enum_str[0] = '\0';
    return 0;
}

void db_node_range_dump(ydb_node_t* node, u_int32_t from, u_int32_t to, const u_int8_t* buf, int format, FILE* stream) {
    const ExpandedNode& n = *node->node;
    const u_int32_t rootOffset = n.root->offset;
    for (size_t i = 0; i < n.leaves.size(); ++i) {
        YdbInstance* leaf = n.leaves[i];
        if (leaf->isReserved()) {
            continue;
        }
        u_int32_t rel = leaf->offset - rootOffset;
        if (rel < from || rel > to) {
            continue;
        }
        ydb_field_t* f = handle(leaf);
        // The whole value is printed; the enumerator is looked up on its low 32 bits.
        const u_int64_t value = db_field_value(f, buf);
        char fullName[DB_NAME_BUF_SIZE];
        char enumName[DB_NAME_BUF_SIZE];
        copyName(n.paths[i], fullName);  // db_field_full_name with skip level 0
        db_field_enum(f, value & 0xFFFFFFFFULL, enumName);
        switch (format) {
            case DB_FORMAT_STANDARD:
                std::fprintf(stream, "%-40s : 0x%" PRIx64 " %s\n", fullName, value, enumName);
                break;
            case DB_FORMAT_STANDARD_NO_ENUM:
                std::fprintf(stream, "%-40s : 0x%" PRIx64 "\n", fullName, value);
                break;
            case DB_FORMAT_FULL_DETAILS:
                std::fprintf(stream, "%-40s : 0x%" PRIx64 " %s - address: 0x%x.%d:%d\n", fullName, value, enumName,
                             leaf->offset / 32 * 4, static_cast<int>(leaf->offset % 32), static_cast<int>(leaf->size));
                break;
            default:
                break;
        }
    }
}

void db_node_dump(ydb_node_t* node, const u_int8_t* buf, int format, FILE* stream) {
    db_node_range_dump(node, 0, node->node->root->size - 1, buf, format, stream);
}
