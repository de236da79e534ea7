// Norrel queue-pair contexts: the requestor, responder and common parts of
// 64 bytes each, whose node depends on what the part holds (transport
// service, receive-queue kind, a few flags), and the full queue pair, which
// owns the three parts and lays them out as common, requestor, responder.
#ifndef QSNAP_NORREL_QP_CONTEXT_H
#define QSNAP_NORREL_QP_CONTEXT_H

#include <memory>

#include "context.h"

namespace QSnap {

#define QSNAP_NORREL_QP_COMMON_OPS                 \
    u_int32_t getMaxValidContextNumber() override; \
    u_int32_t getSize() override;                  \
    void read(DeviceContext* dc) override;         \
    void write(DeviceContext* dc) override;        \
    std::string getContextTitle() override;        \
    std::string getContextIndexName() override;

class QpSendContextNorrel : public Context {
public:
    QpSendContextNorrel(HwAccess* hwAccess, dm_dev_id_t device);
    ~QpSendContextNorrel() override;
    QSNAP_NORREL_QP_COMMON_OPS
    std::string getCurrentContextTitle(DeviceContext* dc) override;
    std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) override;
};

class QpReceiveContextNorrel : public Context {
public:
    QpReceiveContextNorrel(HwAccess* hwAccess, dm_dev_id_t device);
    ~QpReceiveContextNorrel() override;
    QSNAP_NORREL_QP_COMMON_OPS
    std::string getCurrentContextTitle(DeviceContext* dc) override;
    std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) override;
};

// The common part cannot choose its node alone: the transport service and
// the receive-queue kind lie in the responder part, so its own operations
// take them from the caller and the DeviceContext forms refuse.
class QpCommonContextNorrel : public Context {
public:
    QpCommonContextNorrel(HwAccess* hwAccess, dm_dev_id_t device);
    ~QpCommonContextNorrel() override;
    QSNAP_NORREL_QP_COMMON_OPS
    void print(DeviceContext* dc) override;
    std::string getCurrentContextTitle(DeviceContext* dc) override;
    std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) override;

protected:
    virtual void printText(u_int8_t* data, TransportServiceType::T ts, RwqType::T rwqType);

public:
    virtual void print(u_int8_t* data, TransportServiceType::T ts, RwqType::T rwqType, FormatType::T format);
    virtual std::string getCurrentContextTitle(u_int8_t* data, TransportServiceType::T ts, RwqType::T rwqType);
    virtual std::vector<std::string> getCurrentZorbeNodeNames(u_int8_t* data, TransportServiceType::T ts,
                                                              RwqType::T rwqType);

    using Context::printText;
};

class QpFullContextNorrel : public Context {
public:
    QpFullContextNorrel(HwAccess* hwAccess, dm_dev_id_t device);
    ~QpFullContextNorrel() override;
    QSNAP_NORREL_QP_COMMON_OPS
    void print(DeviceContext* dc) override;
    std::string getCurrentContextTitle(DeviceContext* dc) override;
    std::vector<std::string> getCurrentZorbeNodeNames(DeviceContext* dc) override;
    // Valid when both the requestor and the responder part are.
    virtual bool isValid(DeviceContext* dc);

private:
    void findTsAndRwq(DeviceContext* dc, TransportServiceType::T& ts, RwqType::T& rwqType);

    std::unique_ptr<QpSendContextNorrel> _sendContext;
    std::unique_ptr<QpReceiveContextNorrel> _recvContext;
    std::unique_ptr<QpCommonContextNorrel> _commonContext;
};

#undef QSNAP_NORREL_QP_COMMON_OPS

}  // namespace QSnap

#endif  // QSNAP_NORREL_QP_CONTEXT_H
