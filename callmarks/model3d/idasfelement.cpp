#include "callmarks/model3d/idasfelement.h"

#include "platform/exceptions.h"
#include "platform/numbers.h"

TIDASFElement::~TIDASFElement()
{
    // Children of children are moved into one list and freed from there, so a
    // chain of nested blocks does not take one stack frame per level.
    std::vector<std::unique_ptr<TIDASFElement>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<TIDASFElement> last = std::move(pending.back());
        pending.pop_back();
        for (auto& child : last->children) pending.push_back(std::move(child));
        last->children.clear();
    }
}

TIDASFElement* TIDASFElement::FGetItem(int index) const
{
    if (index < 0 || index >= Count()) throw platform::EListError::IndexOutOfBounds(index);
    return children[size_t(index)].get();
}

TIDASFElement* TIDASFElement::Add(std::unique_ptr<TIDASFElement> child)
{
    children.push_back(std::move(child));
    return children.back().get();
}

TIDASFElement* TIDASFElement::Insert(int index, std::unique_ptr<TIDASFElement> child)
{
    if (index < 0 || index > Count()) throw platform::EListError::IndexOutOfBounds(index);
    return children.insert(children.begin() + index, std::move(child))->get();
}

TIDASFElement* TIDASFElement::AddChild(std::string childName, std::vector<TIDASFValue> childValues)
{
    auto child = std::make_unique<TIDASFElement>(std::move(childName));
    child->values = std::move(childValues);
    return Add(std::move(child));
}

std::string IDASFValueText(const TIDASFValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int32_t>(&value)) return platform::IntToStr(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::FloatToStr(*d);
    return {};
}
