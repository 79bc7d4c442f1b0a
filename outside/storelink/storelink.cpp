/*
 * A node is converted only when it both claims the identifier and passes the dynamic cast;
 * otherwise the result is null.
 */
#include "outside/storelink/storelink.h"

bool IIs(const IPNodeRef& node, const TGUID& iid) { return node && node->Supports(iid); }

std::shared_ptr<IPSection> AsSection(const IPNodeRef& node)
{
    return IIs(node, IID_IPSection) ? std::dynamic_pointer_cast<IPSection>(node) : nullptr;
}

std::shared_ptr<IPDocument> AsDocument(const IPNodeRef& node)
{
    return IIs(node, IID_IPDocument) ? std::dynamic_pointer_cast<IPDocument>(node) : nullptr;
}
