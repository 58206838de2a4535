// The `with` statement's protocol and the handled-exception scope.
#include "flow.hpp"

#include "constants.hpp"
#include "entry.hpp"

namespace capi {

namespace {

/// type(manager).<name>, the way the interpreter looks up special methods.
Owned special_method(Borrowed manager, Borrowed name, const char* message)
{
    // The lookup on the type skips attributes of the instance and gives an unbound function, so
    // callers pass the manager as the first argument.
    Owned method = getattr_if(Borrowed(reinterpret_cast<PyObject*>(Py_TYPE(manager.get()))), name);
    if (!method) {
        PyErr_Format(PyExc_TypeError, message, Py_TYPE(manager.get())->tp_name);
        throw ErrorAlreadySet{};
    }
    return method;
}

}  // namespace

Handling::Handling(Borrowed exc) noexcept : previous_(PyErr_GetHandledException())
{
    PyErr_SetHandledException(exc.get());
}

Handling::~Handling()
{
    // Setting the handled exception takes no reference over, so the one the constructor obtained
    // is still dropped afterwards.
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

ContextManager::ContextManager(Borrowed manager) : manager_(manager)
{
    enter_ = special_method(manager, layer_names().enter,
                            "'%.200s' object does not support the context manager protocol");
    exit_ = special_method(manager, layer_names().exit,
                           "'%.200s' object does not support the context manager protocol (missed __exit__ "
                           "method)");
}

Owned ContextManager::enter() const { return call(enter_, manager_); }

void ContextManager::exit() const
{
    Owned none = capi::none();
    call(exit_, manager_, none, none, none);
}

bool ContextManager::exit_with_error() const
{
    // Takes the error out of the indicator, since __exit__ must be called with none set.
    Owned exc = Owned::steal(PyErr_GetRaisedException());
    bool swallowed;
    {
        // If __exit__ itself raises, the call throws out of this block: the new error stays set,
        // with `exc` as its context, and the old one is not restored.
        Handling handling(exc);
        Owned type = Owned::ref(Borrowed(reinterpret_cast<PyObject*>(Py_TYPE(exc.get()))));
        // Null here means no traceback, not a failure, and is passed as None.
        PyObject* tb = PyException_GetTraceback(exc.get());
        Owned traceback = tb ? Owned::steal(tb) : capi::none();
        swallowed = truth(call(exit_, manager_, type, exc, traceback));
    }
    if (!swallowed) {
        PyErr_SetRaisedException(exc.release());
    }
    return swallowed;
}

void ensure_python_error() noexcept
{
    // Rethrowing needs an exception in flight, so call this only from inside a catch handler.
    try {
        throw;
    }
    catch (const ErrorAlreadySet&) {
    }
    catch (...) {
        set_error_from_cxx();
    }
}

}  // namespace capi
