// Why a copy failed, in the terms that decide what happens next: a failure of the
// medium or the writer (a fresh medium in another writer may well succeed, and it counts
// against the writer), a failure of the project itself (every writer would fail it the
// same way) or a cancel.
//
// The failures reach the copies loop as the texts of their exceptions, thrown from the
// tool runs, their line rules and the claim; classify() sorts those texts by one table,
// so that the copies loop, the journal and the writers' health agree on every failure.
// Where a text alone would blame the writer but the thrower knows better (growisofs's
// plain write failure after the mkisofs inside it broke off), it throws a
// ProjectFailure, which classify() takes as it is.
#pragma once

#include "foundation/Exception.h"

#include <string>

class CopyFailure {
public:
    enum class Kind {
        Writer, // the medium or the writer: write errors, verify errors, a hung tool
        Project, // the project or the server: mkisofs, an image too big, no writer for it
        Cancelled, // a cancel of the client or from another connection
    };

    CopyFailure(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) { }

    // The failure of a copy that ended with message (the exception's text). cancelled:
    // a cancel was asked for the job; whatever step stopped then, the copy counts as
    // cancelled. A text the table does not know is a failure of the writer: the tools'
    // sense texts and error lines, which name the medium or the drive, are too many to
    // list.
    static CopyFailure classify(const std::string& message, bool cancelled);
    // The same for the exception a copy ended with; a ProjectFailure is the project's.
    static CopyFailure classify(const Exception& failure, bool cancelled);

    Kind kind() const { return kind_; }
    // The text the copy failed with, as the usage record and the journal show it.
    const std::string& reason() const { return reason_; }
    // True for a failure of the medium or the writer: the copy may be written again,
    // and the writer's count of failures in a row goes up.
    bool isWriters() const { return kind_ == Kind::Writer; }

    // "writer", "project", "cancelled".
    static const char* kindName(Kind kind);

private:
    Kind kind_;
    std::string reason_;
};

// A failure of the project whose text would otherwise be read as the writer's.
class ProjectFailure : public Exception {
public:
    explicit ProjectFailure(const char* message) : Exception("%s", message) { }
};
