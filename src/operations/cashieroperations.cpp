/*
 * Binds the shared context to the session lifecycle; the operation members are built from that
 * context, so it must stay declared before them.
 */
#include "operations/cashieroperations.h"

CashierOperations::CashierOperations(SessionLifecycle &lifecycle) : m_ctx(lifecycle) {}
