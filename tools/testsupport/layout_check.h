// The layout of a dialog as a person reads it: every control's text fits its control (measured
// with the control's own font), no two controls lie over one another (a group box or frame over
// what it holds, and a spin control over its buddy, excepted), and every control lies inside its
// dialog. Only the visible controls count. Also a dialog made from a template resource of any
// module, hidden, with its texts and font replaced as a program replaces them for a language.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace kt_test {

// One line per problem, naming the controls by text (or class) and id, in pixels.
std::vector<std::string> LayoutProblems(HWND dialog);

// A template's dialog, hidden, under a hidden parent of its own, with a procedure that does
// nothing: controls of classes this process lacks are made plain windows of the same size. A
// non-empty `face` replaces the template's font (face and point size), as a program that rewrites
// its templates for a language does.
class TemplateDialog {
 public:
  TemplateDialog(HMODULE module, const wchar_t* name, WORD language, const std::wstring& face = std::wstring(),
                 int points = 0);
  ~TemplateDialog();
  TemplateDialog(const TemplateDialog&) = delete;
  TemplateDialog& operator=(const TemplateDialog&) = delete;
  HWND Window() const { return m_dialog; }

 private:
  HWND m_parent = nullptr;
  HWND m_dialog = nullptr;
};

// Each text of the dialog (its caption and every child's text) replaced by `translate`'s answer
// for it; an empty answer keeps the text.
void TranslateTexts(HWND dialog, const std::function<std::wstring(const std::wstring&)>& translate);

// The dialog templates of a module (names or numbers, as FindResource takes them; numbers as
// "#109") and the languages a template exists in.
std::vector<std::wstring> TemplateNames(HMODULE module);
std::vector<WORD> TemplateLanguages(HMODULE module, const std::wstring& name);
// A name of TemplateNames as FindResource takes it.
const wchar_t* ResourceName(const std::wstring& name);

// Every template of a module in every language it has, each with its own font and texts:
// "name language: problem" lines.
std::vector<std::string> ModuleTemplateProblems(HMODULE module);

// "name [language]: problem" lines of the check, ready for a test's message.
std::string Joined(const std::vector<std::string>& lines);

}  // namespace kt_test
