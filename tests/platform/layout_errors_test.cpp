// A stored layout that cannot be built is refused with the layout, the line and the fault.
#include <gtest/gtest.h>

#include "Support.h"
#include "platform/Exceptions.h"
#include "platform/Layout.h"

namespace {

// Any named stored layout can be built, but only the handler "Known" is bound, so a layout naming
// another handler is refused.
class TAnyForm : public TForm {
 public:
  TAnyForm(TComponent* Owner, const std::string& layout)
      : TForm(Owner, layout, {{"Known", Method(&TAnyForm::Known)}}) {}
  void Known(TObject*) {}
};

// Each message names the layout file, the line and the fault. For BrokenXml, only the file name
// and its colon are checked. A missing layout is named by its resource path.
TEST(LayoutErrors, EachFaultIsNamedWithItsPlace) {
  struct FaultCase {
    const char* layout;
    const char* blames;
  };
  const FaultCase kCases[] = {
      {"UnknownHandler", "UnknownHandler.ui:5: no handler NoSuchMethod for OnClick"},
      {"UnknownSetting", "UnknownSetting.ui:5: C (QComboBox) has no setting flatness"},
      {"EditableCombo", "EditableCombo.ui:5: C: a drop-down list takes no typing"},
      {"UnknownKind", "UnknownKind.ui:4: no component of kind QSlider"},
      {"BrokenXml", "BrokenXml.ui:"},
      {"NoSuchLayout", ":/layouts/NoSuchLayout.ui: the stored layout cannot be opened"},
  };
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.layout);
    try {
      // Building must throw EReadError. Any other exception escapes the catch and fails the test.
      TAnyForm form(nullptr, c.layout);
      ADD_FAILURE() << "built";
    } catch (const EReadError& error) {
      EXPECT_NE(error.Message().find(c.blames), std::string::npos) << error.Message();
    }
  }
}

TEST(LayoutErrors, MalformedDocumentsAreRefused) {
  struct DocumentCase {
    const char* name;
    const char* xml;
    const char* blames;
  };
  const DocumentCase kCases[] = {
      {"not a layout", "<html/>", "not a <ui> layout"},
      {"no form", "<ui version=\"4.0\"><class>X</class></ui>", "no <widget> for the form"},
      {"two forms", "<ui><widget class=\"QWidget\" name=\"A\"/><widget class=\"QWidget\" name=\"B\"/></ui>",
       "a second top-level <widget>"},
      {"widget without name", "<ui><widget class=\"QWidget\"/></ui>", "without class or name"},
      {"number that is not", "<ui><widget class=\"QWidget\" name=\"A\"><property name=\"x\"><number>ten</number>"
       "</property></widget></ui>", "'ten' is not a number"},
      {"bool that is not", "<ui><widget class=\"QWidget\" name=\"A\"><property name=\"x\"><bool>yes</bool>"
       "</property></widget></ui>", "<bool> must be true or false"},
      {"unsupported value", "<ui><widget class=\"QWidget\" name=\"A\"><property name=\"x\"><date/>"
       "</property></widget></ui>", "values of kind <date> are not supported"},
      {"truncated", "<ui><widget class=\"QWidget\" name=\"A\">", "t.ui:1:"},
      {"nested layout", "<ui><widget class=\"QWidget\" name=\"A\"><layout class=\"QVBoxLayout\"/></widget></ui>",
       "<layout> is not supported"},
  };
  for (const DocumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      platform::ParseLayout(QByteArray(c.xml), QStringLiteral("t.ui"));
      ADD_FAILURE() << "parsed";
    } catch (const EReadError& error) {
      EXPECT_NE(error.Message().find(c.blames), std::string::npos) << error.Message();
    }
  }
}

// Untyped FindComponent returns null for an unknown name. The typed form throws EComponentError
// both for an unknown name and for a component of another kind, and with the right kind it returns
// the same object as the form's field.
TEST(LayoutErrors, ComponentLookedForByNameMustExistWithItsKind) {
  FormsFreedAfter cleanup;
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  EXPECT_EQ(form->FindComponent("Nothing"), nullptr);
  EXPECT_THROW(form->FindComponent<TButton>("Nothing"), EComponentError);
  EXPECT_THROW(form->FindComponent<TButton>("Choice"), EComponentError);  // it is a combo box
  EXPECT_EQ(form->FindComponent<TComboBox>("Choice"), form->Choice);
}

}  // namespace
