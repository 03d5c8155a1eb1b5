/*
 * Turns a captured exception into text by rethrowing it and catching the most specific kind first;
 * a null pointer gives empty text.
 */
#include "uExceptions.h"

QString ExceptionMessage(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}
