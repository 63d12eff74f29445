// mex_host: loads MEX files the way Octave for Windows does and runs a call
// script through them, printing what the calls print and give back, in the
// same form as run_script.m does under Octave on Linux: the two outputs of
// one script must be equal (after CRLF -> LF).
//
//   mex_host [--no-console] FOLDER SCRIPT
//
// A module NAME is FOLDER\NAME.mex, loaded at its first call with
// SetDllDirectoryW(FOLDER), LoadLibraryW and GetProcAddress("mexFunction"),
// and freed with FreeLibrary by "clear mex" unless it is locked (mexLock),
// as Octave does. "@class/method" names a MEX method in FOLDER\@class.
// --no-console detaches the process from its console first, as Octave's GUI
// runs: the modules must then print through mexPrintf.
//
// Script lines (see run_script.m for the same under Octave):
//   # text              printed as it is
//   answer(EXPR)        the next answer the prompt ("input") gives
//   answer_raises()     the next prompt raises an error
//   clear mex           every module not locked is freed
//   free_library('F')   frees the loaded DLL F as often as it can, and
//                       shows whether it is still loaded (Windows only)
//   [A, B] = NAME(ARGS) a call; ARGS and EXPR: 'text', numbers, [1 2 3],
//   NAME(ARGS)          {cells}, uint8([...]) and the other classes,
//                       struct('F', V, ...), object(N) (an object whose
//                       Port property is N), true, false, variables
#include <windows.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin.h"

namespace {

using MexFunction = void (*)(int, mxArray *[], int, const mxArray *[]);

// What the host prints goes where mexPrintf writes (see main).
template <class... Args>
void say(const char *format, Args... args) {
  mexPrintf(format, args...);
}

std::wstring wide(const std::string &utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

std::wstring g_folder;

struct Module {
  HMODULE dll = nullptr;
  MexFunction entry = nullptr;
};
std::map<std::string, Module> g_modules;
std::map<std::string, mxArray *> g_variables;

// As Octave for Windows loads a MEX file: the DLLs beside it are found
// while it loads.
Module &module(const std::string &name) {
  Module &m = g_modules[name];
  if (m.dll != nullptr) return m;
  std::wstring path = g_folder + L"\\" + wide(name) + L".mex";
  for (wchar_t &c : path) {
    if (c == L'/') c = L'\\';
  }
  const std::wstring dir = path.substr(0, path.find_last_of(L'\\'));
  SetDllDirectoryW(dir.c_str());
  m.dll = LoadLibraryW(path.c_str());
  SetDllDirectoryW(nullptr);
  if (m.dll == nullptr) {
    throw std::runtime_error("cannot load " + name + ".mex: error " +
                             std::to_string(GetLastError()));
  }
  // Through void (*)(void), the type GCC lets any function type cast to.
  m.entry = reinterpret_cast<MexFunction>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(m.dll, "mexFunction")));
  if (m.entry == nullptr) throw std::runtime_error(name + ".mex lacks mexFunction");
  return m;
}

void clear_mex() {
  for (auto &entry : g_modules) {
    Module &m = entry.second;
    if (m.dll == nullptr || standin_lock_count(entry.first.c_str()) > 0) continue;
    standin_run_at_exit(entry.first.c_str());
    FreeLibrary(m.dll);
    m = Module{};
  }
}

// --- expressions ------------------------------------------------------------

struct Parser {
  const std::string &s;
  std::size_t i = 0;

  [[noreturn]] void fail(const char *what) {
    throw std::runtime_error(std::string("script: ") + what + " at column " +
                             std::to_string(i + 1) + " of: " + s);
  }
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool eat(char c) {
    space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail("expected another character");
  }
  std::string name() {
    space();
    const std::size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                            s[i] == '@' || s[i] == '/')) {
      ++i;
    }
    return s.substr(start, i - start);
  }
  bool number_ahead() {
    space();
    return i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                            s[i] == '.' || s.compare(i, 3, "Inf") == 0 ||
                            s.compare(i, 3, "NaN") == 0);
  }
  double number() {
    space();
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
      negative = true;
      ++i;
    }
    double v = 0;
    if (s.compare(i, 3, "Inf") == 0) {
      i += 3;
      v = INFINITY;
    } else if (s.compare(i, 3, "NaN") == 0) {
      i += 3;
      v = NAN;
    } else {
      char *end = nullptr;
      v = std::strtod(s.c_str() + i, &end);
      if (end == s.c_str() + i) fail("expected a number");
      i = static_cast<std::size_t>(end - s.c_str());
    }
    return negative ? -v : v;
  }
  std::vector<double> row() {
    std::vector<double> values;
    expect('[');
    while (!eat(']')) {
      values.push_back(number());
      eat(',');
    }
    return values;
  }
  mxArray *numeric(mxClassID cls, const std::vector<double> &values) {
    mxArray *a = mxCreateNumericMatrix(values.empty() ? 0 : 1, values.size(), cls, mxREAL);
    auto *p = static_cast<unsigned char *>(mxGetData(a));
    for (std::size_t k = 0; k < values.size(); ++k) {
      const double v = values[k];
      switch (cls) {
        case mxDOUBLE_CLASS: std::memcpy(p + 8 * k, &v, 8); break;
        case mxSINGLE_CLASS: { const float f = static_cast<float>(v); std::memcpy(p + 4 * k, &f, 4); break; }
        case mxUINT8_CLASS: case mxLOGICAL_CLASS: p[k] = static_cast<unsigned char>(v); break;
        case mxINT8_CLASS: p[k] = static_cast<unsigned char>(static_cast<std::int8_t>(v)); break;
        case mxUINT16_CLASS: { const auto x = static_cast<std::uint16_t>(v); std::memcpy(p + 2 * k, &x, 2); break; }
        case mxINT16_CLASS: { const auto x = static_cast<std::int16_t>(v); std::memcpy(p + 2 * k, &x, 2); break; }
        case mxUINT32_CLASS: { const auto x = static_cast<std::uint32_t>(v); std::memcpy(p + 4 * k, &x, 4); break; }
        case mxINT32_CLASS: { const auto x = static_cast<std::int32_t>(v); std::memcpy(p + 4 * k, &x, 4); break; }
        case mxUINT64_CLASS: { const auto x = static_cast<std::uint64_t>(v); std::memcpy(p + 8 * k, &x, 8); break; }
        case mxINT64_CLASS: { const auto x = static_cast<std::int64_t>(v); std::memcpy(p + 8 * k, &x, 8); break; }
        default: fail("not a numeric class");
      }
    }
    return a;
  }
  std::vector<mxArray *> list(char close) {
    std::vector<mxArray *> items;
    while (!eat(close)) {
      items.push_back(value());
      eat(',');
    }
    return items;
  }
  mxArray *value() {
    space();
    if (i >= s.size()) fail("expected a value");
    if (s[i] == '\'') {
      std::string text;
      ++i;
      for (;;) {
        if (i >= s.size()) fail("unterminated text");
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += s[i++];
      }
      return mxCreateString(text.c_str());
    }
    if (s[i] == '[') return numeric(mxDOUBLE_CLASS, row());
    if (s[i] == '{') {
      ++i;
      const std::vector<mxArray *> items = list('}');
      mxArray *cell = mxCreateCellMatrix(items.empty() ? 0 : 1, items.size());
      for (std::size_t k = 0; k < items.size(); ++k) mxSetCell(cell, k, items[k]);
      return cell;
    }
    if (number_ahead()) return mxCreateDoubleScalar(number());
    const std::string word = name();
    static const std::map<std::string, mxClassID> classes = {
        {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"uint8", mxUINT8_CLASS},
        {"int8", mxINT8_CLASS},     {"uint16", mxUINT16_CLASS}, {"int16", mxINT16_CLASS},
        {"uint32", mxUINT32_CLASS}, {"int32", mxINT32_CLASS},   {"uint64", mxUINT64_CLASS},
        {"int64", mxINT64_CLASS},   {"logical", mxLOGICAL_CLASS}};
    if (word == "true" || word == "false") return mxCreateLogicalScalar(word == "true");
    if (classes.count(word) != 0) {
      expect('(');
      space();
      const std::vector<double> values = s[i] == '[' ? row() : std::vector<double>{number()};
      expect(')');
      return numeric(classes.at(word), values);
    }
    if (word == "object") {
      expect('(');
      mxArray *number = value();
      expect(')');
      mxArray *object = standin_make_object(mxGetScalar(number));
      mxDestroyArray(number);
      return object;
    }
    if (word == "struct") {
      expect('(');
      const std::vector<mxArray *> items = list(')');
      std::vector<std::string> names;
      std::vector<const char *> keys;
      for (std::size_t k = 0; k + 1 < items.size(); k += 2) {
        std::unique_ptr<char, void (*)(void *)> key(mxArrayToString(items[k]), mxFree);
        names.push_back(key.get());
      }
      for (const std::string &n : names) keys.push_back(n.c_str());
      mxArray *st = mxCreateStructMatrix(1, 1, static_cast<int>(keys.size()), keys.data());
      for (std::size_t k = 0; k + 1 < items.size(); k += 2) {
        mxSetField(st, 0, names[k / 2].c_str(), items[k + 1]);
        mxDestroyArray(items[k]);
      }
      return st;
    }
    const auto found = g_variables.find(word);
    if (found == g_variables.end()) fail("unknown name");
    return mxDuplicateArray(found->second);
  }
};

// --- results, as run_script.m prints them -----------------------------------

std::string shape(const mxArray *a) {
  const mwSize n = mxGetNumberOfDimensions(a);
  std::string out = std::to_string(mxGetM(a));
  // Octave's size(): dimensions past the second as they are.
  out += "x" + std::to_string(n > 2 ? mxGetN(a) : mxGetN(a));
  return out;
}

std::string format(const mxArray *a) {
  char buffer[64];
  const mxClassID cls = mxGetClassID(a);
  const std::size_t n = mxGetNumberOfElements(a);
  std::string out;
  if (cls == mxCHAR_CLASS) {
    const mxChar *c = mxGetChars(a);
    return "char " + shape(a) + " '" + std::string(c, c + n) + "'";
  }
  if (cls == mxCELL_CLASS) {
    out = "cell " + shape(a) + " {";
    for (std::size_t k = 0; k < n; ++k) {
      out += (k != 0 ? ", " : "") + format(mxGetCell(a, k));
    }
    return out + "}";
  }
  if (cls == mxSTRUCT_CLASS) {
    out = "struct " + shape(a) + " (";
    const int fields = mxGetNumberOfFields(a);
    for (std::size_t k = 0; k < n; ++k) {
      if (k != 0) out += "; ";
      for (int f = 0; f < fields; ++f) {
        out += (f != 0 ? ", " : "") + std::string(mxGetFieldNameByNumber(a, f)) + "=" +
               format(mxGetFieldByNumber(a, k, f));
      }
    }
    return out + ")";
  }
  static const std::map<mxClassID, const char *> names = {
      {mxDOUBLE_CLASS, "double"}, {mxSINGLE_CLASS, "single"}, {mxUINT8_CLASS, "uint8"},
      {mxINT8_CLASS, "int8"},     {mxUINT16_CLASS, "uint16"}, {mxINT16_CLASS, "int16"},
      {mxUINT32_CLASS, "uint32"}, {mxINT32_CLASS, "int32"},   {mxUINT64_CLASS, "uint64"},
      {mxINT64_CLASS, "int64"},   {mxLOGICAL_CLASS, "logical"}};
  out = std::string(names.count(cls) != 0 ? names.at(cls) : "unknown") + " " + shape(a) + " [";
  const auto *p = static_cast<const unsigned char *>(mxGetData(a));
  for (std::size_t k = 0; k < n; ++k) {
    if (k != 0) out += " ";
    switch (cls) {
      case mxDOUBLE_CLASS: { double v; std::memcpy(&v, p + 8 * k, 8); std::snprintf(buffer, sizeof buffer, "%.17g", v); break; }
      case mxSINGLE_CLASS: { float v; std::memcpy(&v, p + 4 * k, 4); std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(v)); break; }
      case mxUINT8_CLASS: case mxLOGICAL_CLASS: std::snprintf(buffer, sizeof buffer, "%u", p[k]); break;
      case mxINT8_CLASS: std::snprintf(buffer, sizeof buffer, "%d", static_cast<std::int8_t>(p[k])); break;
      case mxUINT16_CLASS: { std::uint16_t v; std::memcpy(&v, p + 2 * k, 2); std::snprintf(buffer, sizeof buffer, "%u", v); break; }
      case mxINT16_CLASS: { std::int16_t v; std::memcpy(&v, p + 2 * k, 2); std::snprintf(buffer, sizeof buffer, "%d", v); break; }
      case mxUINT32_CLASS: { std::uint32_t v; std::memcpy(&v, p + 4 * k, 4); std::snprintf(buffer, sizeof buffer, "%" PRIu32, v); break; }
      case mxINT32_CLASS: { std::int32_t v; std::memcpy(&v, p + 4 * k, 4); std::snprintf(buffer, sizeof buffer, "%" PRId32, v); break; }
      case mxUINT64_CLASS: { std::uint64_t v; std::memcpy(&v, p + 8 * k, 8); std::snprintf(buffer, sizeof buffer, "%" PRIu64, v); break; }
      case mxINT64_CLASS: { std::int64_t v; std::memcpy(&v, p + 8 * k, 8); std::snprintf(buffer, sizeof buffer, "%" PRId64, v); break; }
      default: buffer[0] = '\0';
    }
    out += buffer;
  }
  return out + "]";
}

// --- lines ------------------------------------------------------------------------

void call_line(const std::string &line) {
  say(">> %s\n", line.c_str());
  Parser p{line};
  std::vector<std::string> outputs;
  const std::size_t equals = line.find('=');
  const std::size_t paren = line.find('(');
  if (equals != std::string::npos && equals < paren) {
    std::string left = line.substr(0, equals);
    for (char &c : left) {
      if (c == '[' || c == ']' || c == ',') c = ' ';
    }
    std::size_t k = 0;
    while (k < left.size()) {
      while (k < left.size() && left[k] == ' ') ++k;
      const std::size_t start = k;
      while (k < left.size() && left[k] != ' ') ++k;
      if (k > start) outputs.push_back(left.substr(start, k - start));
    }
    p.i = equals + 1;
  }
  const std::string function = p.name();
  p.expect('(');
  std::vector<mxArray *> args = p.list(')');
  Module &m = module(function);
  const int nlhs = static_cast<int>(outputs.size());
  std::vector<mxArray *> results(outputs.size() > 1 ? outputs.size() : 1, nullptr);
  std::vector<const mxArray *> in(args.begin(), args.end());
  standin_clear_warning();
  const std::string base = function.substr(function.find_last_of('/') + 1);
  standin_begin_call(base.c_str());
  bool failed = false;
  try {
    m.entry(nlhs, results.data(), static_cast<int>(in.size()), in.data());
  } catch (const StandinError &error) {
    failed = true;
    std::fflush(stdout);
    say("error: %s | %s\n", error.id, error.message);
  }
  std::fflush(stdout);
  if (standin_warning_message()[0] != '\0') {
    say("warning: %s | %s\n", standin_warning_id(), standin_warning_message());
  }
  for (mxArray *a : args) mxDestroyArray(a);
  if (failed) return;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (results[k] == nullptr) {
      say("error: Octave:undefined-function | value on the right hand side of "
                  "\"%s\" undefined\n", outputs[k].c_str());
      continue;
    }
    say("%s = %s\n", outputs[k].c_str(), format(results[k]).c_str());
    mxArray *&slot = g_variables[outputs[k]];
    if (slot != nullptr) mxDestroyArray(slot);
    slot = results[k];
  }
}

void run_line(const std::string &line) {
  if (line.empty() || line[0] == '%') return;
  if (line[0] == '#') {
    say("%s\n", line.c_str());
    return;
  }
  if (line == "clear mex") {
    say(">> %s\n", line.c_str());
    clear_mex();
    return;
  }
  if (line.compare(0, 13, "free_library(") == 0) {
    // Frees a DLL the modules loaded, as often as anyone could: a pinned
    // one stays.
    say(">> %s\n", line.c_str());
    Parser p{line};
    p.i = 13;
    mxArray *name = p.value();
    std::unique_ptr<char, void (*)(void *)> text(mxArrayToString(name), mxFree);
    mxDestroyArray(name);
    const std::wstring file = wide(text.get());
    for (int k = 0; k < 16; ++k) {
      HMODULE loaded = GetModuleHandleW(file.c_str());
      if (loaded == nullptr) break;
      FreeLibrary(loaded);
    }
    say("loaded = %d\n", GetModuleHandleW(file.c_str()) != nullptr ? 1 : 0);
    return;
  }
  if (line.compare(0, 14, "answer_raises(") == 0) {
    standin_queue_answer(nullptr);
    return;
  }
  if (line.compare(0, 7, "answer(") == 0) {
    Parser p{line};
    p.i = 7;
    standin_queue_answer(p.value());
    return;
  }
  call_line(line);
}

}  // namespace

int wmain(int argc, wchar_t *argv[]) {
  int first = 1;
  if (argc > 1 && std::wcscmp(argv[1], L"--no-console") == 0) {
    FreeConsole();
    first = 2;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: mex_host [--no-console] FOLDER SCRIPT\n");
    return 2;
  }
  // Everything shown goes to the standard output as it was at the start,
  // written directly (standin_set_output). Without a console (Octave's GUI;
  // wine without a terminal) the C runtime's stdout goes nowhere, as in
  // the GUI: a line a module prints there instead of through mexPrintf is
  // lost, and the transcript shows it.
  HANDLE output = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                  &output, 0, FALSE, DUPLICATE_SAME_ACCESS);
  if (GetConsoleWindow() == nullptr) std::freopen("NUL", "w", stdout);
  standin_set_output(output);
  g_folder = argv[first];
  std::ifstream script(argv[first + 1]);
  if (!script) {
    std::fprintf(stderr, "mex_host: cannot read the script\n");
    return 2;
  }
  std::string line;
  try {
    while (std::getline(script, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      run_line(line);
      std::fflush(stdout);
    }
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "mex_host: %s\n", e.what());
    return 1;
  }
  return 0;
}
