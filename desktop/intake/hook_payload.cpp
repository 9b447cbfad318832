#include "hook_payload.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/reuse_pool.h"
#include "core/utf8.h"

#if GLIMMERLY_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace glimmerly {

namespace {

// Builds only what the mappers read, from nlohmann's event stream.
bool is_named(std::string_view key, std::span<const std::string_view> members) {
    if (key.empty()) {
        return false;
    }
    for (const auto member : members) {
        // Length and first letter first: most keys are no member's.
        if (member.size() == key.size() && member.front() == key.front() && member == key) {
            return true;
        }
    }
    return false;
}

class TopLevelReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TopLevelReader(std::span<const std::string_view> members) : members_(members) {}

    nlohmann::json result;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t&) override { return put(nullptr); }
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            key_ = std::move(k);
        } else if (depth_ == 2) {
            inner_key_ = std::move(k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool put(nlohmann::json value) {
        if (depth_ == 2 && first_pending_) {
            first_pending_ = false;
            if (value.is_string()) {
                result[key_].push_back(std::move(value));
            }
            return true;
        }
        if (depth_ == 2 && in_named_object_ && is_named(inner_key_, members_)) {
            result[key_][inner_key_] = std::move(value);
            return true;
        }
        if (depth_ == 0) {
            result = std::move(value);
        } else if (depth_ == 1) {
            if (result.is_object()) {
                if (is_named(key_, members_)) {
                    result[key_] = std::move(value);
                }
            } else {
                result.push_back(std::move(value));
            }
        }
        return true;
    }
    bool open(nlohmann::json empty) {
        const bool named = depth_ == 1 && result.is_object() && is_named(key_, members_);
        const bool named_array = named && empty.is_array();
        const bool named_object = named && empty.is_object();
        put(std::move(empty));
        ++depth_;
        first_pending_ = named_array;
        if (depth_ == 2) {
            in_named_object_ = named_object;
        }
        return true;
    }
    bool close() {
        --depth_;
        first_pending_ = false;
        if (depth_ < 2) {
            in_named_object_ = false;
        }
        return true;
    }

    std::span<const std::string_view> members_;
    int depth_ = 0;
    // A named array member keeps its first element when that is a string.
    bool first_pending_ = false;
    // A named object member keeps its own named members, shallow.
    bool in_named_object_ = false;
    std::string key_;
    std::string inner_key_;
};

#if GLIMMERLY_HAVE_SIMDJSON

// The members asked for, found by a small hash of their length and their
// first and last letters: a payload's every key is looked up.
class MemberNames {
public:
    explicit MemberNames(std::span<const std::string_view> members) : members_(members) {
        heads_.fill(kNone);
        if (members.size() > next_.size()) {
            return;
        }
        for (std::uint8_t i = 0; i < members.size(); ++i) {
            if (members[i].empty()) {
                continue;
            }
            const std::size_t b = bucket(members[i]);
            next_[i] = heads_[b];
            heads_[b] = i;
        }
        indexed_ = true;
    }

    bool contains(std::string_view key) const {
        if (!indexed_) {
            return is_named(key, members_);
        }
        if (key.empty()) {
            return false;
        }
        for (std::uint8_t i = heads_[bucket(key)]; i != kNone; i = next_[i]) {
            if (members_[i] == key) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr std::uint8_t kNone = 0xff;

    static std::size_t bucket(std::string_view name) {
        return (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
                static_cast<unsigned char>(name.back())) %
               64;
    }

    std::span<const std::string_view> members_;
    std::array<std::uint8_t, 64> heads_{};
    std::array<std::uint8_t, 128> next_{};
    bool indexed_ = false;
};

// One value as nlohmann's reader gives it, containers left empty.
nlohmann::json shallow_value(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::OBJECT:
            return nlohmann::json::object();
        case Type::ARRAY:
            return nlohmann::json::array();
        case Type::STRING:
            return std::string(std::string_view(element));
        case Type::INT64: {
            // nlohmann keeps every integer without a sign as unsigned.
            const std::int64_t v = int64_t(element);
            return v >= 0 ? nlohmann::json(static_cast<std::uint64_t>(v)) : nlohmann::json(v);
        }
        case Type::UINT64:
            return uint64_t(element);
        case Type::DOUBLE:
            return double(element);
        case Type::BOOL:
            return bool(element);
        case Type::NULL_VALUE:
            return nullptr;
    }
    return nullptr;
}

// A named member: as `shallow_value`, but an array keeps its first element
// when that is a string (Cursor's first workspace folder), and an object its
// own named members, shallow (a tool's command, an error's message).
nlohmann::json shallow_member(simdjson::dom::element element, const MemberNames& members) {
    nlohmann::json value = shallow_value(element);
    if (element.type() == simdjson::dom::element_type::ARRAY) {
        for (const auto first : simdjson::dom::array(element)) {
            if (first.type() == simdjson::dom::element_type::STRING) {
                value.push_back(std::string(std::string_view(first)));
            }
            break;
        }
    } else if (element.type() == simdjson::dom::element_type::OBJECT) {
        auto& object = value.get_ref<nlohmann::json::object_t&>();
        for (const auto field : simdjson::dom::object(element)) {
            if (members.contains(field.key)) {
                object.insert_or_assign(std::string(field.key), shallow_value(field.value));
            }
        }
    }
    return value;
}

// Payloads are written into trees given back when the members asked for are
// no more than this.
constexpr std::size_t kReusedMembers = 64;

// `target` made equal to `shallow_value(element)`, reusing what it holds: a
// string keeps its memory, anything else is replaced.
void put_shallow(nlohmann::json& target, simdjson::dom::element element) {
    if (element.type() == simdjson::dom::element_type::STRING) {
        if (target.is_string()) {
            target.get_ref<std::string&>().assign(std::string_view(element));
            return;
        }
    } else if (element.type() == simdjson::dom::element_type::OBJECT && target.is_object()) {
        target.get_ref<nlohmann::json::object_t&>().clear();
        return;
    }
    target = shallow_value(element);
}

// The named members of `source` into the object `target`, as
// `shallow_member` and `read_quickly` keep them (`deep`: each a member kept
// by `shallow_member`, else a shallow value), reusing the members `target`
// already has; those the source does not name go.
void put_named_members(nlohmann::json& target, simdjson::dom::object source, const MemberNames& members, bool deep);

void put_member(nlohmann::json& target, simdjson::dom::element element, const MemberNames& members) {
    if (element.type() == simdjson::dom::element_type::OBJECT) {
        if (!target.is_object()) {
            target = nlohmann::json::object();
        }
        put_named_members(target, simdjson::dom::object(element), members, false);
        return;
    }
    if (element.type() == simdjson::dom::element_type::ARRAY) {
        target = shallow_member(element, members);
        return;
    }
    put_shallow(target, element);
}

void put_named_members(nlohmann::json& target, simdjson::dom::object source, const MemberNames& members, bool deep) {
    auto& object = target.get_ref<nlohmann::json::object_t&>();
    // The entries this source wrote: at most one per member name, and there
    // are at most `kReusedMembers` names.
    std::array<const void*, kReusedMembers> written{};
    std::size_t count = 0;
    const auto was_written = [&](const void* entry) {
        return std::find(written.begin(), written.begin() + count, entry) != written.begin() + count;
    };
    for (const auto field : source) {
        if (!members.contains(field.key)) {
            continue;
        }
        auto at = object.find(field.key);
        if (at == object.end()) {
            at = object.emplace(std::string(field.key), nullptr).first;
        }
        if (deep) {
            put_member(at->second, field.value, members);
        } else {
            put_shallow(at->second, field.value);
        }
        const void* entry = &*at;
        if (!was_written(entry)) {
            written[count++] = entry;
        }
    }
    if (count == object.size()) {
        return;
    }
    std::erase_if(object, [&](const auto& entry) { return !was_written(&entry); });
}

// Payload trees given back once read: the next payload is written into one,
// so that its members and strings reuse their memory.
class SpareTrees {
public:
    nlohmann::json take() {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) {
            return nlohmann::json::object();
        }
        nlohmann::json tree = std::move(kept_.back());
        kept_.pop_back();
        return tree;
    }
    void give_back(nlohmann::json&& tree) {
        if (!tree.is_object()) {
            return;
        }
        std::lock_guard lock(mutex_);
        if (kept_.size() < kKept) {
            kept_.push_back(std::move(tree));
        }
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<nlohmann::json> kept_;
};

SpareTrees& spare_trees() {
    static SpareTrees trees;
    return trees;
}

// A parser with its buffers, and the index of the members it was last asked for.
struct QuickReader {
    simdjson::dom::parser parser{kQuickPayloadBytes};
    std::span<const std::string_view> members;
    std::optional<MemberNames> names;

    const MemberNames& names_of(std::span<const std::string_view> asked) {
        // The same names in the same places (a list on the stack may reuse
        // another's address).
        const auto same = [](std::string_view a, std::string_view b) {
            return a.data() == b.data() && a.size() == b.size();
        };
        if (!names || !std::ranges::equal(asked, members, same)) {
            members = asked;
            names.emplace(asked);
        }
        return *names;
    }
};

std::optional<nlohmann::json> read_quickly(std::string_view text, std::span<const std::string_view> members) {
    // Parsers keep their buffers from one hook to the next.
    static ReusePool<QuickReader> readers([] { return std::make_unique<QuickReader>(); });
    const auto reader = readers.lease();
    simdjson::dom::element root;
    if (reader->parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    if (root.type() == simdjson::dom::element_type::OBJECT && members.size() <= kReusedMembers) {
        nlohmann::json result = spare_trees().take();
        put_named_members(result, simdjson::dom::object(root), reader->names_of(members), true);
        return result;
    }
    nlohmann::json result = shallow_value(root);
    if (root.type() == simdjson::dom::element_type::OBJECT) {
        const MemberNames& names = reader->names_of(members);
        auto& object = result.get_ref<nlohmann::json::object_t&>();
        for (const auto field : simdjson::dom::object(root)) {
            if (names.contains(field.key)) {
                object.insert_or_assign(std::string(field.key), shallow_member(field.value, names));
            }
        }
    } else if (root.type() == simdjson::dom::element_type::ARRAY) {
        for (const auto element : simdjson::dom::array(root)) {
            result.push_back(shallow_value(element));
        }
    }
    return result;
}

#endif

}  // namespace

std::optional<nlohmann::json> read_hook_payload_reference(std::string_view text,
                                                        std::span<const std::string_view> members) {
    TopLevelReader reader(members);
    if (!nlohmann::json::sax_parse(text, &reader)) {
        return std::nullopt;
    }
    return std::move(reader.result);
}

void recycle_hook_payload(nlohmann::json&& payload) {
#if GLIMMERLY_HAVE_SIMDJSON
    spare_trees().give_back(std::move(payload));
#else
    (void)payload;
#endif
}

std::expected<nlohmann::json, PayloadError> read_hook_payload(std::string_view text,
                                                             std::span<const std::string_view> members) {
#if GLIMMERLY_HAVE_SIMDJSON
    // simdjson checks the UTF-8 of the whole text as strictly as we do.
    if (text.size() <= kQuickPayloadBytes) {
        if (auto payload = read_quickly(text, members)) {
            return std::move(*payload);
        }
    }
#endif
    if (!is_valid_utf8(text)) {
        return std::unexpected(PayloadError::not_utf8);
    }
    auto payload = read_hook_payload_reference(text, members);
    if (!payload) {
        return std::unexpected(PayloadError::not_json);
    }
    return std::move(*payload);
}

}  // namespace glimmerly
