// The configuration server double: types, entities and items from a small fixture file,
// served through the server's own classes (type map, object directory, server), and a
// control side for the tests: reachable or not, Ping hangs, fire a change to the advised
// sinks, release them, duplicate or remove an entity, set its page limit and state.
//
// Fixture lines ('#' starts a comment):
//   type KEY                                      a type, registered under KEY
//   entity NAME TYPE-KEY IDENTIFIER PAGE-LIMIT STATE
//   text NAME TEXT-NAME FILE                      the entities NAME hold FILE's bytes as
//                                                 TEXT-NAME ("ConfigDB"); FILE is relative
//                                                 to the fixture's folder
//   related NAME OTHER                            the entities NAME belong to the entity OTHER
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/classes.h"
#include "shell/remote/bench_idl.h"

namespace vq::doubles {

class ConfigEntity;
class ConfigType;

class ConfigServerState {
public:
    static ConfigServerState& instance();

    // Replaces types and entities with the fixture's; false with *error on a bad line.
    bool load(const std::filesystem::path& fixture, std::string* error);
    void clear();

    // The control side.
    void set_reachable(bool reachable);
    bool reachable();
    void set_ping_hangs(bool hangs);
    // Pings that arrived and wait for set_ping_hangs(false).
    int pings_held();
    // Calls every advised sink; the number of sinks that took the notice.
    int fire(int32_t mask, const std::string& clsid);
    // Lets go of every advised sink, as the server does when it drops its clients.
    void release_sinks();
    size_t sink_count();
    bool duplicate(const std::string& name);
    bool remove(const std::string& name);
    bool set_page_limit(const std::string& name, int32_t limit);
    bool set_state(const std::string& name, int32_t state);
    // The text `key` of the entities `name`, as the fixture's text lines give it.
    bool set_text(const std::string& name, const std::string& key, const std::string& text);
    // Adds an entity as the fixture's entity lines do; false when its type is unknown.
    bool add(const std::string& name, const std::string& type_key, const std::string& identifier);
    // How a search that matches nothing answers: an empty VARIANT (the default), or an
    // array without elements.
    void set_empty_array_when_none(bool array);

    // What the server's objects answer from.
    platform::ComPtr<ConfigType> type(const std::string& key);
    std::vector<platform::ComPtr<ConfigEntity>> entities(const std::string& name, const ConfigType* type);
    std::vector<platform::ComPtr<ConfigEntity>> entities_of(const ConfigType* type);
    // The entities whose name or identifier is `key`.
    std::vector<platform::ComPtr<ConfigEntity>> entities_by_key(const std::string& key);
    bool empty_array_when_none();
    platform::HRESULT advise(platform::IUnknown* sink, int32_t* cookie);
    platform::HRESULT unadvise(int32_t cookie);
    platform::HRESULT ping();

private:
    std::mutex lock_;
    std::condition_variable ping_released_;
    bool reachable_ = true;
    bool ping_hangs_ = false;
    int pings_held_ = 0;
    bool empty_array_when_none_ = false;
    std::map<std::string, platform::ComPtr<ConfigType>> types_;
    std::vector<platform::ComPtr<ConfigEntity>> entities_;
    std::map<int32_t, platform::ComPtr<platform::IUnknown>> sinks_;
    int32_t next_cookie_ = 1;
};

class ConfigType final
    : public platform::ObjectBase<ConfigType, platform::DispatchImpl<shell::DIType, shell::kBenchLibrary>> {
public:
    explicit ConfigType(std::string key) : key_(std::move(key)) {}
    const std::string& key() const { return key_; }
    platform::HRESULT Items(platform::VARIANT* items) override;
    platform::HRESULT Recognizes(platform::IDispatch* item, platform::VARIANT_BOOL* yes) override;

private:
    std::string key_;
};

class ConfigEntity final
    : public platform::ObjectBase<ConfigEntity, platform::DispatchImpl<shell::DIEntity, shell::kBenchLibrary>,
                                  platform::DispatchImpl<shell::DIEntityConfig, shell::kBenchLibrary>,
                                  platform::DispatchImpl<shell::DIEntityText, shell::kBenchLibrary>> {
public:
    ConfigEntity(std::string name, platform::ComPtr<ConfigType> type, std::string identifier, int32_t page_limit,
                 int32_t state);
    const std::string& name() const { return name_; }
    const ConfigType* type() const { return type_.get(); }
    std::string identifier() const
    {
        std::lock_guard guard(lock_);
        return identifier_;
    }
    platform::ComPtr<ConfigEntity> copy() const;
    void set_page_limit(int32_t limit);
    void set_state_value(int32_t state);
    void set_text(const std::string& key, std::string text);
    void set_related(platform::ComPtr<ConfigEntity> related);

    platform::HRESULT Name(platform::BSTR* name) override;
    platform::HRESULT Related(platform::IDispatch** related) override;
    platform::HRESULT Identifier(platform::BSTR* identifier) override;
    platform::HRESULT PageLimit(int32_t* limit) override;
    platform::HRESULT GetState(int32_t* state) override;
    platform::HRESULT SetState(int32_t state) override;
    platform::HRESULT Read(platform::BSTR name, platform::BSTR* text) override;

private:
    mutable std::mutex lock_;
    std::string name_;
    platform::ComPtr<ConfigType> type_;
    std::string identifier_;
    int32_t page_limit_;
    int32_t state_;
    std::map<std::string, std::string> texts_;
    platform::ComPtr<ConfigEntity> related_;
};

// The type map: types by key.
class ConfigTypeMap final
    : public platform::ObjectBase<ConfigTypeMap, platform::DispatchImpl<shell::DIMapAccess, shell::kBenchLibrary>> {
public:
    platform::HRESULT Lookup(platform::BSTR key, platform::IDispatch** object) override;
};

// The object directory: entities by name, and the entity search.
class ConfigObjectDirectory final
    : public platform::ObjectBase<ConfigObjectDirectory,
                                  platform::DispatchImpl<shell::DIMapAccess, shell::kBenchLibrary>,
                                  platform::DispatchImpl<shell::DIEntitySearch, shell::kBenchLibrary>> {
public:
    platform::HRESULT Lookup(platform::BSTR key, platform::IDispatch** object) override;
    platform::HRESULT Search(platform::BSTR name, platform::IDispatch* type, int32_t depth,
                             platform::VARIANT* found) override;
};

// The server: change advisories and the ping.
class ConfigServerObject final
    : public platform::ObjectBase<ConfigServerObject,
                                  platform::DispatchImpl<shell::DIAdvisory, shell::kBenchLibrary>,
                                  platform::DispatchImpl<shell::ICoConfigServer, shell::kBenchLibrary>> {
public:
    platform::HRESULT Advise(platform::IUnknown* sink, int32_t* cookie) override;
    platform::HRESULT Unadvise(int32_t cookie) override;
    platform::HRESULT Ping(platform::BSTR* text) override;
};

// The class objects of the three classes; creation fails while the server is unreachable.
void register_config_server_classes(std::vector<uint32_t>* cookies);

}  // namespace vq::doubles
