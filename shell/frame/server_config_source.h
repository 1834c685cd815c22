// The device entity of the configuration server as the session's source of its database:
// the entity's texts read by name.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "shell/base/config_db_session.h"

namespace vq::shell::ui {

class CServerConfigSource final : public ConfigServerSource {
public:
    explicit CServerConfigSource(platform::ComPtr<platform::IDispatch> entity) : entity_(std::move(entity)) {}
    // E_NOINTERFACE when the entity keeps no texts; the server's failure otherwise.
    platform::HRESULT Read(const char* name, std::string& text) override;

private:
    platform::ComPtr<platform::IDispatch> entity_;
};

}  // namespace vq::shell::ui
