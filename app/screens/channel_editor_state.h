#pragma once

#include "app/live/live_records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ostrel {

// What the channel editor holds while it is open: the channel's editable
// details as typed, and the decisions "Save Changes" takes on them. Pure
// values, so tests check every rule without a display.
struct ChannelEditorState {
    static constexpr int kNameMaxLength = 40;
    static constexpr int kPasswordMaxLength = 128;
    static constexpr int kPasswordMinLength = 4;
    static constexpr int kShortDescriptionMaxLength = 100;
    static constexpr int kWelcomeMessageMaxLength = 500;
    static constexpr int kCountryCodeMaxLength = 2;

    static QString detailsSection() { return QStringLiteral("Details"); }
    static QString passwordsDifferText() { return QStringLiteral("Passwords do not match."); }
    static QString passwordTooShortText() {
        return QStringLiteral("Channel password must be at least 4 characters.");
    }
    static QString ownerReviewText() {
        return QStringLiteral("Set and save the password once to enable owner review.");
    }

    QString channelId;
    QString name;
    QString shortDescription;
    QString welcomeMessage;
    QString primaryLanguage;
    // The owner's password lookup ("password", "recoverable"); none when there was no answer.
    std::optional<QJsonObject> passwordLookup;
    QString password;
    QString confirmation;
    bool requirePassword = false;
    // The channel was protected when the editor opened.
    bool wasProtected = false;
    bool showPassword = false;
    bool showConfirmation = false;
    QString city;
    QString region;
    QString country;
    QString countryCode;
    // "worldwide" or "local".
    QString locationScope = QStringLiteral("worldwide");
    bool avatarRemoved = false;
    // The channel's picture as it was ("avatar_data" decoded); null when none.
    QByteArray avatarImage;
    // A picture chosen in the editor, as Base64 JPEG; empty when none was chosen.
    QString chosenAvatarData;
    QString chosenAvatarFullData;
    QString openSection = detailsSection();
    bool pttOverrideEnabled = false;
    bool pttOverrideOwner = false;
    bool pttOverrideAdmins = false;
    bool pttOverrideUsers = false;

    static ChannelEditorState fromChannel(const QJsonObject &channel,
                                          const std::optional<QJsonObject> &passwordLookup);

    // The looked-up password, "" when there is none.
    QString lookedUpPassword() const;
    // The channel is protected and its password cannot be shown to the owner.
    bool showsOwnerReviewText() const;
    // The picture the preview shows: the chosen one, else the channel's; null once removed.
    QByteArray previewImage() const;

    enum class SaveOutcome { Ignored, Refused, Ready };
    struct SaveCheck {
        SaveOutcome outcome = SaveOutcome::Ready;
        // The notice for a refusal.
        QString notice;
    };
    SaveCheck checkSave() const;
    // The fields of the one updateChannel that "Save Changes" sends.
    LiveMessage updateFields() const;

    // Forgets both password fields (when the editor closes).
    void clearPasswords();
};

} // namespace ostrel
