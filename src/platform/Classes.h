// The toolkit's base classes: objects, components with owners and names, string lists and
// event handlers. Free of Qt; texts are code-page-932 bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TObject;

// An event handler; Sender is the object that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Frees an object made with new: BeforeDestruction first, then the destructor. Forms must be
  // freed this way (or by their owner), so that their OnDestroy handler runs while the whole
  // object still exists.
  void Free();

 protected:
  virtual void BeforeDestruction() {}
};

// A component has a name and an owner; the owner frees the components it owns, the last one
// first, when it is freed itself.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* Owner);
  ~TComponent() override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;  // EComponentError when out of range

  // The owned component of that name, or nullptr.
  TComponent* FindComponent(const std::string& name) const;
  // The owned component of that name as a T; EComponentError when there is none or it is not a T.
  template <class T>
  T* FindComponent(const std::string& name) const {
    T* component = dynamic_cast<T*>(FindComponent(name));
    if (component == nullptr) MissingComponent(name);
    return component;
  }

  // Called once the owner has read every component's stored settings.
  virtual void Loaded() {}

 protected:
  // Frees every owned component, the last one first.
  void DestroyComponents();

 private:
  [[noreturn]] void MissingComponent(const std::string& name) const;

  std::string name_;
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// An indexed list of texts. Strings raises EStringListError for an index outside the list.
class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
  // Appends s; returns its index.
  virtual int Add(const std::string& s) = 0;
  virtual void Clear() = 0;

  // The index of the first item equal to s (byte for byte), or -1.
  int IndexOf(const std::string& s) const;

 protected:
  [[noreturn]] static void BadIndex(int index);
};

// A plain list of texts in memory.
class TStringList : public TStrings {
 public:
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Strings(int index) const override;
  int Add(const std::string& s) override;
  void Clear() override { items_.clear(); }

 private:
  std::vector<std::string> items_;
};

// Runs at program end, after the forms are freed and before the engine stops, in the reverse order
// of registration (a module registers its clean-up while it initialises).
void RegisterUnitFinalization(std::function<void()> finalization);
