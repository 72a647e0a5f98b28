#include "protocol/vaxo_context.h"

#include <utility>

#include "protocol/internal/vaxo_data_io.h"

VaxoContext::VaxoContext(std::unique_ptr<VaxoLink> link)
    : m_transport(VaxoNewTransport(std::move(link))),
      m_db(VaxoNewDeviceDb()),
      m_parsers(VaxoFreshParsers()) {}

VaxoContext::~VaxoContext() {
    VaxoFreeParsers(&m_parsers);
    VaxoDeleteDeviceDb(m_db);
    VaxoDeleteTransport(m_transport);
}

VaxoContextScope::VaxoContextScope(VaxoContext& context)
    : m_transport(VaxoUseTransport(context.m_transport)),
      m_db(VaxoUseDeviceDb(context.m_db)),
      m_parsers(VaxoUseParsers(&context.m_parsers)) {}

VaxoContextScope::~VaxoContextScope() {
    VaxoUseParsers(m_parsers);
    VaxoUseDeviceDb(m_db);
    VaxoUseTransport(m_transport);
}
