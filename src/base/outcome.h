#pragma once

#include <QString>

// The one failure shape of every layer's public functions. A function that
// can fail returns Outcome, or a result struct derived from it that adds what
// the function makes (set only when ok()). Nothing throws across a layer's
// public face; exceptions inside a function become an Outcome before it returns.
struct Outcome {
    // Empty on success and on cancel; otherwise one clear text for the user
    // that names the file concerned.
    QString error;
    // The caller's cancel flag stopped the work; nothing was written.
    bool cancelled = false;
    // The failure was running out of memory (error says where, in English);
    // a caller that speaks the user's language shows its own text for it.
    bool out_of_memory = false;

    bool ok() const { return error.isEmpty() && !cancelled; }

    static Outcome failure(QString text) {
        Outcome o;
        o.error = std::move(text);
        return o;
    }
};
