// CRipQueue: one of the output monitor's page queues as remote clients see it. Page
// operations go to the main window as synchronous requests; the queue's contents arrive
// through the marker object and are kept as properties.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/remote/remote_services.h"
#include "shell/remote/rip_published_object.h"

namespace vq::shell {

// The page ids of an item list: a safe array of VARIANT whose texts are decimal ids (an
// element that is no text gives 0); any other VARIANT is an empty list.
std::vector<uint32_t> ReadItemList(const VARIANT& items);

class CRipQueue final : public CRipPublishedObject<CRipQueue, IRipQueue> {
public:
    static constexpr const char* kClassName = "CRipQueue";
    static constexpr const CLSID& kClassId = CLSID_CRipQueue;
    // The capacity of one GetItemInfo text, and what of it the page information may take.
    static constexpr size_t kItemInfoSize = 10240;
    static constexpr int32_t kItemInfoFree = 10110;

    CRipQueue(int32_t id, const char* name);

    HRESULT GetQueueID(int32_t* pQueueID) override;
    HRESULT MoveItems(int32_t nDestQueueID, int32_t nInsertPosition, const VARIANT& aItems, BSTR* pszMsg) override;
    HRESULT DeleteItems(const VARIANT& aItems, BSTR* pszMsg) override;
    HRESULT RedirectItems(const VARIANT& aItems, BSTR szCommArg, BSTR* pszMsg) override;
    HRESULT GetItems(const VARIANT& aItemIDs, VARIANT* pItems) override;
    HRESULT GetItemInfo(const VARIANT& aItemIDs, VARIANT* pItemInfoList) override;

    // StatusCode, Status and ItemList from the monitor's report, in one event.
    void UpdateState(const QueueStateEvent& state);

private:
    int32_t m_nQueueId;
};

}  // namespace vq::shell
