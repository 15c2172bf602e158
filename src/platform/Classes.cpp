/*
 * Provides two-step freeing for objects, an ownership tree for components, indexed text lists and
 * a registry of end-of-program clean-ups. A component adds itself to its owner's list when
 * constructed and removes itself when destroyed. When an owner is freed, it frees its children
 * from newest to oldest. Clean-ups are kept in a function-local static vector and run
 * last-registered first.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Internal.h"

void TObject::Free() {
  BeforeDestruction();
  // The object must have been made with new. Nothing may touch it after this line.
  delete this;
}

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
  // Construction order is list order, so DestroyComponents frees the newest child first.
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Children are freed while this owner is still whole, before it unlinks itself from its own
  // owner.
  DestroyComponents();
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::DestroyComponents() {
  // The loop reads back() again each time rather than iterating, so the vector is never walked
  // while a child's destruction changes it.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    // With owner_ cleared, the child's destructor skips its search of this list.
    last->owner_ = nullptr;  // already out of the list
    last->Free();
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EComponentError(name_ + ": no component number " + std::to_string(index));
  return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty name never matches, so unnamed components can't be found by "".
  for (TComponent* component : components_)
    if (!name.empty() && component->Name() == name) return component;
  return nullptr;
}

void TComponent::MissingComponent(const std::string& name) const {
  throw EComponentError((name_.empty() ? std::string("(unnamed)") : name_) +
                        ": no component named " + name + " of the expected kind");
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) == s) return i;
  // Also the result for an empty list.
  return -1;
}

void TStrings::BadIndex(int index) {
  // リストのインデックスが範囲を超えています (n)
  throw EStringListError(
      "\x83\x8a\x83\x58\x83\x67\x82\xcc\x83\x43\x83\x93\x83\x66\x83\x62\x83\x4e\x83\x58\x82\xaa"
      "\x94\xcd\x88\xcd\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xa2\x82\xdc\x82\xb7 (" +
      std::to_string(index) + ")");
}

std::string TStringList::Strings(int index) const {
  // BadIndex never returns, so the read below is always in range.
  if (index < 0 || index >= Count()) BadIndex(index);
  return items_[static_cast<std::size_t>(index)];
}

int TStringList::Add(const std::string& s) {
  items_.push_back(s);
  // With 3 items already in the list, s lands at index 3 and 3 is returned.
  return Count() - 1;
}

namespace {

std::vector<std::function<void()>>& finalizations() {
  // Being function-local, the vector is built on first use, so a unit may register during static
  // initialisation.
  static std::vector<std::function<void()>> registered;
  return registered;
}

}  // namespace

void RegisterUnitFinalization(std::function<void()> finalization) {
  finalizations().push_back(std::move(finalization));
}

namespace platform {

void RunUnitFinalizations() {
  auto& registered = finalizations();
  while (!registered.empty()) {
    // Moving the clean-up out and popping it before the call means one registered during the run
    // is still run, and one that throws leaves the earlier ones registered.
    std::function<void()> last = std::move(registered.back());
    registered.pop_back();
    // An empty function is dropped without a call.
    if (last) last();
  }
}

}  // namespace platform
