// What a screen reader is told of a control whose caption says little: the system's own
// accessible object of the control (its role, state, value, children), with the model's name.
// A list has no text of its own, and the system would name it by the label before it in the
// z-order; an arrow button's caption is ">".

#include <ole2.h>
#include <oleacc.h>
#include <windows.h>

#include <new>
#include <string>

#include "platform/win32/Win32Forms.h"

namespace tolvane::win32ui {

namespace {

// oleacc is loaded, from the system folder, only when a screen reader first asks.
struct AccessibilityApi {
    // The three entry points, resolved on first use; if any stays null, accessibilityApi reports
    // nothing loaded.
    decltype(&CreateStdAccessibleObject) standard = nullptr;
    decltype(&LresultFromObject) answer = nullptr;
    decltype(&SysAllocStringLen) string = nullptr;
};

const AccessibilityApi* accessibilityApi() {
    // Built once, on the first call; later calls reuse the result, a failed load included.
    static const AccessibilityApi api = [] {
        AccessibilityApi a;
        HMODULE acc = LoadLibraryExW(L"oleacc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        HMODULE aut = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Either library missing leaves all three pointers null.
        if (!acc || !aut) return a;
        auto find = [](HMODULE lib, const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(lib, name));
        };
        a.standard = reinterpret_cast<decltype(a.standard)>(find(acc, "CreateStdAccessibleObject"));
        a.answer = reinterpret_cast<decltype(a.answer)>(find(acc, "LresultFromObject"));
        a.string = reinterpret_cast<decltype(a.string)>(find(aut, "SysAllocStringLen"));
        // The object crosses to the screen reader's process through COM.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) a.answer = nullptr;
        return a;
    }();
    // Null unless all three functions were found, so callers test one pointer.
    return api.standard && api.answer && api.string ? &api : nullptr;
}

// VT_I4 with CHILDID_SELF asks about the control itself; any other id names one of its children,
// such as a list entry.
bool self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// Wraps the system's accessible object for one control, answering the control's own name from
// name_ and passing every other IAccessible and IDispatch call to the wrapped object; IOleWindow
// reports the control's window.
class NamedAccessible final : public IAccessible, public IOleWindow {
public:
    NamedAccessible(IAccessible* inner, HWND hwnd, std::wstring name, const AccessibilityApi& api)
        : inner_(inner), hwnd_(hwnd), name_(std::move(name)), api_(api) {}
    NamedAccessible(const NamedAccessible&) = delete;
    NamedAccessible& operator=(const NamedAccessible&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown and IDispatch resolve to the IAccessible base, so each query for them returns
        // the same pointer.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) ||
            riid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
        } else if (riid == __uuidof(IOleWindow)) {
            *out = static_cast<IOleWindow*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Each successful query adds a reference that the caller must release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        // The last release gives back the reference to the system's object taken at creation, then
        // frees the wrapper.
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = hwnd_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        return inner_->GetTypeInfoCount(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
        return inner_->GetTypeInfo(i, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID lcid,
                                            DISPID* ids) override {
        return inner_->GetIDsOfNames(riid, names, n, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                                     UINT* arg) override {
        return inner_->Invoke(id, riid, lcid, flags, params, result, info, arg);
    }

    // IAccessible: the name of the control itself is the model's; all else is the system's.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        // Children keep the system's names; only the control itself takes the model's.
        if (!self(child)) return inner_->get_accName(child, out);
        if (!out) return E_POINTER;
        *out = api_.string(name_.data(), static_cast<UINT>(name_.size()));
        // A null allocation is reported as out of memory.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        return inner_->get_accParent(out);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) override {
        return inner_->get_accChildCount(out);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return inner_->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
        return inner_->get_accValue(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        return inner_->get_accDescription(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        return inner_->get_accRole(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
        return inner_->get_accState(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        return inner_->get_accHelp(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return inner_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
        return inner_->get_accKeyboardShortcut(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        return inner_->get_accFocus(out);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        return inner_->get_accSelection(out);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        return inner_->get_accDefaultAction(child, out);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return inner_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h,
                                          VARIANT child) override {
        return inner_->accLocation(x, y, w, h, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) override {
        return inner_->accNavigate(dir, start, out);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
        return inner_->accHitTest(x, y, out);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return inner_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return inner_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return inner_->put_accValue(child, value);
    }

private:
    // Private so that only Release, at a count of zero, deletes the object.
    ~NamedAccessible() = default;

    // Starts at one: the reference namedAccessible holds until it has handed the object over.
    LONG refs_ = 1;
    IAccessible* inner_;
    HWND hwnd_;
    std::wstring name_;
    // Refers to the function-local static in accessibilityApi, which lives until the program ends.
    const AccessibilityApi& api_;
};

}  // namespace

// Answers an accessibility request for a control: wraps the system's client object with the given
// name and returns what LresultFromObject gives for it, or 0 when oleacc is not loaded or any step
// fails.
LRESULT namedAccessible(HWND control, WPARAM flags, const std::wstring& name) {
    const AccessibilityApi* api = accessibilityApi();
    if (!api) return 0;
    IAccessible* inner = nullptr;
    // OBJID_CLIENT asks for the object of the control's client area, with the role, state, value
    // and children the system gives it.
    if (FAILED(api->standard(control, OBJID_CLIENT, __uuidof(IAccessible),
                             reinterpret_cast<void**>(&inner))) ||
        !inner)
        return 0;
    // nothrow, so a failed allocation returns 0 instead of throwing.
    auto* named = new (std::nothrow) NamedAccessible(inner, control, name, *api);
    if (!named) {
        // The wrapper was never made, so the reference from CreateStdAccessibleObject is dropped
        // here.
        inner->Release();
        return 0;
    }
    // LresultFromObject takes its own reference for the screen reader's side.
    const LRESULT r = api->answer(__uuidof(IAccessible), flags, static_cast<IAccessible*>(named));
    // Drops the creation reference; if LresultFromObject failed, this frees the wrapper and with
    // it the system's object.
    named->Release();
    // A failing HRESULT comes back negative and is turned into 0.
    return r < 0 ? 0 : r;
}

}  // namespace tolvane::win32ui
