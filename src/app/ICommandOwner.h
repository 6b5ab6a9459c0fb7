#pragma once
// The window a command runs for, as the command sees it while it runs. A command
// without a window (brisel-cli) has none: every call then does nothing.

#include <string>

class ICommandOwner
{
public:
    virtual ~ICommandOwner() = default;

    // A box that refused something has been shown: the window takes the focus back.
    virtual void OnRefusalShown() {}
    // The status line shows this text while the command goes on.
    virtual void ShowStatus(const std::string&) {}
    // The transfer stage begins (true; the drive is written from now on) or has ended.
    virtual void OnTransferStage(bool) {}
    // Run mode has started the drive's new firmware; the command waits for it to
    // answer until the transfer stage ends. Nothing is written into the drive meanwhile.
    virtual void OnConfirmationStage() {}

    // The owner that does nothing.
    static ICommandOwner& None()
    {
        static ICommandOwner none;
        return none;
    }
};
