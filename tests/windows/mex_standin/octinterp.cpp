// liboctinterp-10.dll's part of the stand-in (see standin.h): the mx* and
// mex* functions the modules import, over a plain array record, with
// Octave's behaviour where the modules depend on it (error ids and the
// function-name prefix, "input", "error" and "warning" through
// mexCallMATLAB, 1-byte mxChar, 0x0 empties).
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "standin.h"

// Octave's mex.h shows a MEX file mxArray as void: the record is ours.
struct Array {
  // Class of the record; make() and standin_make_object set it, and element_size() reads it to
  // size data.
  mxClassID cls = mxDOUBLE_CLASS;
  // A record built without make() is 0x0. make() always stores at least two dimensions.
  std::vector<mwSize> dims{0, 0};
  // Holds count(dims) * element_size(cls) bytes. For cell, struct and object records element_size
  // is 0, so this stays empty.
  std::vector<unsigned char> data;       // numeric, char, logical
  std::vector<mxArray *> elements;       // cell: one per element; struct:
                                         // elements x fields, element-major
  std::vector<std::string> fields;
  // When set, mxGetField and mxGetProperty read the fields even though cls is no longer
  // mxSTRUCT_CLASS.
  bool object = false;                   // a classdef object's stand-in
};

// Every mx*/mex* function is exported (with MinGW, only marked symbols are).
#define MX_API __declspec(dllexport)

// Every mx* function reaches the record through this cast. The const_cast lets getters that take a
// const pointer hand back writable data.
Array *A(const mxArray *p) { return static_cast<Array *>(const_cast<mxArray *>(p)); }

namespace {

// Every array from make() or mxDuplicateArray, until mxDestroyArray removes it. A queued answer is
// left out until "input" hands it out. standin_live_arrays reports the size.
std::set<const mxArray *> g_live;
// Taken front first, one entry per "input" call.
std::deque<mxArray *> g_answers;  // null: "input" raises
// Prefixed to error messages and used as the key for locks and at-exit handlers. It stays "mex"
// until standin_begin_call.
std::string g_function = "mex";
// Each warning overwrites both strings; standin_clear_warning empties them.
std::string g_warning_id, g_warning_message;
// operator[] creates a name at 0, so mexUnlock before any mexLock leaves -1.
std::map<std::string, int> g_locks;
// Handlers are kept per function in the order mexAtExit received them.
std::map<std::string, std::vector<void (*)(void)>> g_at_exit;
// Null sends output to the C runtime's stdout; otherwise WriteFile goes straight to this handle.
HANDLE g_output = nullptr;

void emit(const std::string &text) {
  if (g_output == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  std::fflush(stdout);  // what the C runtime holds goes first
  DWORD written = 0;
  WriteFile(g_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Bytes per element. Classes without a numeric payload (cell, struct, unknown) give 0, so make()
// gives them no data bytes.
std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxCHAR_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;
  }
}

// Product of the dimensions: {2,3,4} gives 24. Any 0 gives 0, and an empty vector gives 1.
std::size_t count(const std::vector<mwSize> &dims) {
  std::size_t n = 1;
  for (mwSize d : dims) n *= static_cast<std::size_t>(d);
  return n;
}

// Pads to two dimensions with 1, so {5} becomes 5x1. Data is zero-filled and cell slots start
// null; struct slots are left to the caller.
Array *make(mxClassID cls, std::vector<mwSize> dims) {
  while (dims.size() < 2) dims.push_back(1);
  auto *a = new Array;
  a->cls = cls;
  a->dims = dims;
  a->data.assign(count(dims) * element_size(cls), 0);
  if (cls == mxCELL_CLASS) a->elements.assign(count(dims), nullptr);
  g_live.insert(a);
  return a;
}

// snprintf cuts the id to 127 and the message to 4095 characters to fit StandinError's fixed
// arrays.
[[noreturn]] void raise(const char *id, const std::string &message) {
  StandinError error{};
  std::snprintf(error.id, sizeof error.id, "%s", id);
  std::snprintf(error.message, sizeof error.message, "%s", message.c_str());
  throw error;
}

// Null and non-char arrays give "". Otherwise each data byte becomes one character.
std::string text_of(const mxArray *a) {
  if (a == nullptr || A(a)->cls != mxCHAR_CLASS) return std::string();
  return std::string(A(a)->data.begin(), A(a)->data.end());
}

// The first vsnprintf works on a copy because it consumes the va_list; it only measures. "%d" with
// 42 gives n=2, a 3-byte buffer, then "42". A negative n gives "".
std::string formatted(const char *fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  std::string out(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size(), fmt, args);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Reads element i at its class's width through memcpy, so alignment does not matter. 64-bit
// integers above 2^53 are rounded to the nearest double.
double as_double(const Array *a, std::size_t i) {
  const unsigned char *p = a->data.data() + i * element_size(a->cls);
  switch (a->cls) {
    case mxDOUBLE_CLASS: { double v; std::memcpy(&v, p, 8); return v; }
    case mxSINGLE_CLASS: { float v; std::memcpy(&v, p, 4); return v; }
    case mxINT8_CLASS: return static_cast<std::int8_t>(*p);
    case mxUINT8_CLASS: case mxLOGICAL_CLASS: return *p;
    case mxCHAR_CLASS: return static_cast<unsigned char>(*p);
    case mxINT16_CLASS: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case mxUINT16_CLASS: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case mxINT32_CLASS: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case mxUINT32_CLASS: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case mxINT64_CLASS: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    case mxUINT64_CLASS: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    default: return 0;
  }
}

// Linear search; the first field with that name wins, and -1 means none.
int field_index(const Array *a, const char *name) {
  for (std::size_t i = 0; i < a->fields.size(); ++i) {
    if (a->fields[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// --- the host's side ------------------------------------------------------

STANDIN_API void standin_begin_call(const char *function) { g_function = function; }
// A null entry is kept too; "input" raises when it reaches one.
STANDIN_API void standin_queue_answer(mxArray *answer) {
  if (answer != nullptr) g_live.erase(answer);  // owned by the queue now
  g_answers.push_back(answer);
}
STANDIN_API int standin_answers_left(void) { return static_cast<int>(g_answers.size()); }
STANDIN_API const char *standin_warning_id(void) { return g_warning_id.c_str(); }
STANDIN_API const char *standin_warning_message(void) { return g_warning_message.c_str(); }
STANDIN_API void standin_clear_warning(void) {
  g_warning_id.clear();
  g_warning_message.clear();
}
// Built as a 1x1 struct so the field slots exist. The class is then switched so mxIsStruct answers
// false. mxSetField still works because field_index ignores the class.
STANDIN_API mxArray *standin_make_object(double number) {
  const char *fields[] = {"Port"};
  Array *a = A(mxCreateStructMatrix(1, 1, 1, fields));
  a->cls = mxUNKNOWN_CLASS;
  a->object = true;
  mxSetField(a, 0, "Port", mxCreateDoubleScalar(number));
  return a;
}
// An unknown name reads 0, and operator[] records it.
STANDIN_API int standin_lock_count(const char *function) { return g_locks[function]; }
STANDIN_API void standin_run_at_exit(const char *function) {
  // Copied before erase, because erase destroys the vector. A second call for the same function
  // then finds nothing and runs nothing.
  const auto handlers = g_at_exit[function];
  g_at_exit.erase(function);
  for (auto f : handlers) f();
}
STANDIN_API void standin_set_output(void *handle) { g_output = static_cast<HANDLE>(handle); }
STANDIN_API long standin_live_arrays(void) { return static_cast<long>(g_live.size()); }

// --- mex* -----------------------------------------------------------------

MX_API void mexErrMsgIdAndTxt(const char *id, const char *s, ...) {
  // Formats the text, then raises with the current function's name in front. With g_function
  // "uartattach" and text "bad port", the message is "uartattach: bad port".
  va_list args;
  va_start(args, s);
  const std::string text = formatted(s, args);
  va_end(args);
  raise(id, g_function + ": " + text);
}

// Only records id and message; unlike "warning" through mexCallMATLAB, it prints nothing.
MX_API void mexWarnMsgIdAndTxt(const char *id, const char *s, ...) {
  va_list args;
  va_start(args, s);
  g_warning_message = formatted(s, args);
  va_end(args);
  g_warning_id = id;
}

// Returns the formatted text's length in bytes.
MX_API int mexPrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatted(fmt, args);
  va_end(args);
  emit(text);
  return static_cast<int>(text.size());
}

// Dispatches on the function name and argument counts; any other combination raises at the end.
MX_API int mexCallMATLAB(int nargout, mxArray *argout[], int nargin, mxArray *argin[],
                  const char *fname) {
  const std::string name = fname;
  if (name == "input") {
    // The prompt is written before the queue is checked, so it shows even when "input" raises.
    emit(nargin > 0 ? text_of(argin[0]) : std::string());
    if (g_answers.empty()) raise("test:noAnswer", "the test scripted no answer for this prompt");
    mxArray *answer = g_answers.front();
    g_answers.pop_front();
    // The entry is popped before this check, so a queued failure is used up.
    if (answer == nullptr) raise("Octave:input-raised", "input: reading user-input failed!");
    // Registered again because it now belongs to the caller, or is destroyed just below when
    // nothing is asked for.
    g_live.insert(answer);
    if (nargout > 0) argout[0] = answer;
    else mxDestroyArray(answer);
    return 0;
  }
  // Raises with the struct's identifier and message fields, and no function prefix. A missing
  // field gives an empty string.
  if (name == "error" && nargin == 1 && mxIsStruct(argin[0])) {
    raise(text_of(mxGetField(argin[0], 0, "identifier")).c_str(),
          text_of(mxGetField(argin[0], 0, "message")));
  }
  // Takes the id from the first argument and the message from the third; the second is not read.
  if (name == "warning" && nargin == 3) {
    g_warning_id = text_of(argin[0]);
    g_warning_message = text_of(argin[2]);
    std::fprintf(stderr, "warning: %s\n", g_warning_message.c_str());
    return 0;
  }
  // Converts element by element and keeps the dimensions: uint8 [1 255] becomes double [1 255].
  if (name == "double" && nargin == 1 && nargout == 1) {
    const Array *from = A(argin[0]);
    if (from->cls == mxCELL_CLASS || from->cls == mxSTRUCT_CLASS || from->object) {
      raise("Octave:undefined-function", "invalid conversion to double");
    }
    Array *to = make(mxDOUBLE_CLASS, from->dims);
    for (std::size_t i = 0; i < count(from->dims); ++i) {
      const double v = as_double(from, i);
      std::memcpy(to->data.data() + 8 * i, &v, 8);
    }
    argout[0] = to;
    return 0;
  }
  raise("Octave:undefined-function", "'" + name + "' undefined in the stand-in");
}

// Only what the modules evaluate: flushing Octave's standard output.
MX_API int mexEvalString(const char *str) {
  // Only this exact string is handled. Anything else returns 1 and evaluates nothing.
  if (std::strcmp(str, "fflush (stdout);") == 0) {
    std::fflush(stdout);
    return 0;
  }
  return 1;
}

// Counts against the function set by the last standin_begin_call.
MX_API void mexLock(void) { ++g_locks[g_function]; }
MX_API void mexUnlock(void) { --g_locks[g_function]; }
// Always accepted and reported as 0.
MX_API int mexAtExit(void (*f)(void)) {
  g_at_exit[g_function].push_back(f);
  return 0;
}

// --- memory -----------------------------------------------------------------

MX_API void *mxCalloc(size_t n, size_t size) { return std::calloc(n != 0 ? n : 1, size != 0 ? size : 1); }
MX_API void mxFree(void *ptr) { std::free(ptr); }

// --- making and destroying --------------------------------------------------

MX_API mxArray *mxCreateDoubleMatrix(mwSize nr, mwSize nc, mxComplexity) {
  // The complexity argument is ignored; arrays are real only.
  return make(mxDOUBLE_CLASS, {nr, nc});
}
MX_API mxArray *mxCreateDoubleScalar(double val) {
  Array *a = make(mxDOUBLE_CLASS, {1, 1});
  std::memcpy(a->data.data(), &val, sizeof val);
  return a;
}
MX_API mxArray *mxCreateLogicalScalar(mxLogical val) {
  Array *a = make(mxLOGICAL_CLASS, {1, 1});
  // Any nonzero value is stored as 1.
  a->data[0] = val != 0;
  return a;
}
MX_API mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID class_id, mxComplexity) {
  return make(class_id, {m, n});
}
// Zero-filled like mxCreateNumericMatrix, because make() zeroes everything.
MX_API mxArray *mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID class_id, mxComplexity) {
  return make(class_id, {m, n});
}
MX_API mxArray *mxCreateString(const char *str) {
  // Byte length: each UTF-8 byte becomes one 1-byte char, so "abc" is 1x3.
  const std::size_t n = std::strlen(str);
  // Octave makes '' of an empty string: 0x0.
  Array *a = make(mxCHAR_CLASS, {n != 0 ? 1 : 0, static_cast<mwSize>(n)});
  std::memcpy(a->data.data(), str, n);
  return a;
}
// make() pads fewer than two dimensions, so ndims 1 with {4} gives 4x1.
MX_API mxArray *mxCreateCharArray(mwSize ndims, const mwSize *dims) {
  return make(mxCHAR_CLASS, std::vector<mwSize>(dims, dims + ndims));
}
MX_API mxArray *mxCreateCellMatrix(mwSize m, mwSize n) { return make(mxCELL_CLASS, {m, n}); }
// Slot k of element i is at i * fields + k. For a 2x1 struct with 3 fields, element 1's third
// field is slot 5 of 6.
MX_API mxArray *mxCreateStructMatrix(mwSize rows, mwSize cols, int num_keys, const char **keys) {
  Array *a = make(mxSTRUCT_CLASS, {rows, cols});
  a->fields.assign(keys, keys + num_keys);
  a->elements.assign(count(a->dims) * a->fields.size(), nullptr);
  return a;
}

// Copies the record, then replaces each non-null child with its own duplicate. The copy shares no
// arrays with v, and each copy is registered.
MX_API mxArray *mxDuplicateArray(const mxArray *v) {
  auto *a = new Array(*A(v));
  g_live.insert(a);
  for (mxArray *&e : a->elements) {
    if (e != nullptr) e = mxDuplicateArray(e);
  }
  return a;
}

// Null is ignored. A pointer not in g_live aborts: destroyed already, still queued as an answer,
// or never made here. Children are destroyed before the record itself.
MX_API void mxDestroyArray(mxArray *v) {
  if (v == nullptr) return;
  if (g_live.erase(v) == 0) {
    std::fprintf(stderr, "stand-in: mxDestroyArray of an array it does not hold\n");
    std::abort();
  }
  for (mxArray *e : A(v)->elements) mxDestroyArray(e);
  delete A(v);
}

// --- asking -------------------------------------------------------------------

MX_API bool mxIsCell(const mxArray *ptr) { return A(ptr)->cls == mxCELL_CLASS; }
MX_API bool mxIsChar(const mxArray *ptr) { return A(ptr)->cls == mxCHAR_CLASS; }
// Arrays here are never complex, so this is always false.
MX_API bool mxIsComplex(const mxArray *) { return false; }
MX_API bool mxIsDouble(const mxArray *ptr) { return A(ptr)->cls == mxDOUBLE_CLASS; }
MX_API bool mxIsInt64(const mxArray *ptr) { return A(ptr)->cls == mxINT64_CLASS; }
MX_API bool mxIsUint64(const mxArray *ptr) { return A(ptr)->cls == mxUINT64_CLASS; }
MX_API bool mxIsUint8(const mxArray *ptr) { return A(ptr)->cls == mxUINT8_CLASS; }
MX_API bool mxIsLogical(const mxArray *ptr) { return A(ptr)->cls == mxLOGICAL_CLASS; }
// Counts as numeric every class whose ID falls between mxDOUBLE_CLASS and mxUINT64_CLASS in
// mxClassID's order.
MX_API bool mxIsNumeric(const mxArray *ptr) {
  return A(ptr)->cls >= mxDOUBLE_CLASS && A(ptr)->cls <= mxUINT64_CLASS;
}
MX_API bool mxIsSparse(const mxArray *) { return false; }
MX_API bool mxIsStruct(const mxArray *ptr) { return A(ptr)->cls == mxSTRUCT_CLASS; }
// Empty whenever any dimension is 0.
MX_API bool mxIsEmpty(const mxArray *ptr) { return count(A(ptr)->dims) == 0; }

MX_API size_t mxGetM(const mxArray *ptr) { return static_cast<size_t>(A(ptr)->dims[0]); }
// Multiplies every dimension after the first, so 2x3x4 gives 12.
MX_API size_t mxGetN(const mxArray *ptr) {
  std::size_t n = 1;
  for (std::size_t i = 1; i < A(ptr)->dims.size(); ++i) n *= static_cast<std::size_t>(A(ptr)->dims[i]);
  return n;
}
MX_API mwSize mxGetNumberOfDimensions(const mxArray *ptr) { return static_cast<mwSize>(A(ptr)->dims.size()); }
MX_API size_t mxGetNumberOfElements(const mxArray *ptr) { return count(A(ptr)->dims); }
// Drops dimensions beyond two, keeps the row count, and resizes data. Existing bytes stay in order
// and new ones are 0.
MX_API void mxSetN(mxArray *ptr, mwSize N) {
  A(ptr)->dims.resize(2);
  A(ptr)->dims[1] = N;
  A(ptr)->data.resize(count(A(ptr)->dims) * element_size(A(ptr)->cls));
}
MX_API mxClassID mxGetClassID(const mxArray *ptr) { return A(ptr)->cls; }

// Returns the data bytes viewed as double, whatever the class is.
MX_API double *mxGetPr(const mxArray *ptr) {
  return reinterpret_cast<double *>(const_cast<unsigned char *>(A(ptr)->data.data()));
}
// Arrays without data bytes raise Octave's index error; this includes empties, cells and structs.
// Otherwise the first element is converted.
MX_API double mxGetScalar(const mxArray *ptr) {
  if (A(ptr)->data.empty()) raise("Octave:index-out-of-bounds", "index (_,0): out of bound; value 0 out of bound 0");
  return as_double(A(ptr), 0);
}
// mxChar is 1 byte here, so this is the data bytes themselves.
MX_API mxChar *mxGetChars(const mxArray *ptr) {
  return reinterpret_cast<mxChar *>(const_cast<unsigned char *>(A(ptr)->data.data()));
}
// Null when the array holds no bytes, as for empty, cell or struct arrays.
MX_API void *mxGetData(const mxArray *ptr) {
  return A(ptr)->data.empty() ? nullptr : const_cast<unsigned char *>(A(ptr)->data.data());
}

// Allocates one extra zeroed byte, so the result is zero-terminated. It is not tracked in g_live;
// the caller frees it with mxFree.
MX_API char *mxArrayToString(const mxArray *ptr) {
  if (A(ptr)->cls != mxCHAR_CLASS) return nullptr;
  auto *out = static_cast<char *>(mxCalloc(A(ptr)->data.size() + 1, 1));
  std::memcpy(out, A(ptr)->data.data(), A(ptr)->data.size());
  return out;
}

// Returns the stored pointer, which the cell still owns; idx must be below the element count.
MX_API mxArray *mxGetCell(const mxArray *ptr, mwIndex idx) {
  return A(ptr)->elements[static_cast<std::size_t>(idx)];
}
// Destroys the previous occupant. The cell then owns val, and destroying the cell destroys val.
MX_API void mxSetCell(mxArray *ptr, mwIndex idx, mxArray *val) {
  mxArray *&slot = A(ptr)->elements[static_cast<std::size_t>(idx)];
  mxDestroyArray(slot);
  slot = val;
}

// Null for records that are neither struct nor object, for unknown names, and for slots never set.
MX_API mxArray *mxGetField(const mxArray *ptr, mwIndex index, const char *key) {
  if (A(ptr)->cls != mxSTRUCT_CLASS && !A(ptr)->object) return nullptr;
  const int k = field_index(A(ptr), key);
  if (k < 0) return nullptr;
  return A(ptr)->elements[static_cast<std::size_t>(index) * A(ptr)->fields.size() +
                       static_cast<std::size_t>(k)];
}
// No class or name check is made: index and key_num must lie within the element and field counts.
MX_API mxArray *mxGetFieldByNumber(const mxArray *ptr, mwIndex index, int key_num) {
  return A(ptr)->elements[static_cast<std::size_t>(index) * A(ptr)->fields.size() +
                       static_cast<std::size_t>(key_num)];
}
// An unknown key changes nothing, and val stays with the caller. Otherwise the old value is
// destroyed and val is taken over.
MX_API void mxSetField(mxArray *ptr, mwIndex index, const char *key, mxArray *val) {
  const int k = field_index(A(ptr), key);
  if (k < 0) return;
  mxArray *&slot = A(ptr)->elements[static_cast<std::size_t>(index) * A(ptr)->fields.size() +
                                 static_cast<std::size_t>(k)];
  mxDestroyArray(slot);
  slot = val;
}
MX_API int mxGetNumberOfFields(const mxArray *ptr) { return static_cast<int>(A(ptr)->fields.size()); }
// The pointer stays valid only while the record's field list is unchanged.
MX_API const char *mxGetFieldNameByNumber(const mxArray *ptr, int key_num) {
  return A(ptr)->fields[static_cast<std::size_t>(key_num)].c_str();
}

// Octave answers a copy the caller owns; null when there is no such
// property (or no object).
MX_API mxArray *mxGetProperty(const mxArray *ptr, mwIndex idx, const char *property_name) {
  // Plain structs give null too, because only the object flag is checked. The duplicate is
  // registered, so the caller must destroy it.
  if (!A(ptr)->object) return nullptr;
  const mxArray *value = mxGetField(ptr, idx, property_name);
  return value != nullptr ? mxDuplicateArray(value) : nullptr;
}
