/*
 * Serialises a Measurement Protocol hit into a form-encoded request body. Each parameter group
 * writes its own "key=value" pairs through the shared helpers, which drop empty strings and
 * negative numbers so unset fields never reach the body. TGAPayload owns one instance of each
 * group plus lists of custom dimensions and metrics. GetPayLoad queries them in a fixed order,
 * checks the required combinations, adds the group for the hit type and joins the pairs. Errors
 * surface as Exception throws from the constructor, the Add methods and GetPayLoad.
 */
#include "uGoogleAnalytics.h"

#include "uCodePage.h"
#include "uExceptions.h"

#include <QUrl>

#include <algorithm>

void TGAParamsBase::BuildURLParams(QStringList& parmsList) const {
    // The base group contributes no pairs.
    Q_UNUSED(parmsList);
}

// Qt would leave "~" unencoded; naming it in the include set turns it into "%7E", so "a b~"
// becomes "a%20b%7E".
QString TGAParamsBase::UrlEncode(const QString& text) {
    // Qt leaves "~" alone by default; the collector's form encodes it.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral("~")));
}

void TGAParamsBase::AddEncoded(QStringList& list, const char* key, const QString& value) {
    // An empty value skips encoding, and AddAsIs then drops it.
    AddAsIs(list, key, value.isEmpty() ? value : UrlEncode(value));
}

void TGAParamsBase::AddAsIs(QStringList& list, const char* key, const QString& value) {
    // Empty values are omitted entirely rather than sent as "key=".
    if (!value.isEmpty()) {
        list.append(QLatin1String(key) + QLatin1Char('=') + value);
    }
}

void TGAParamsBase::AddIfNotNegative(QStringList& list, const char* key, int value) {
    // Zero is sent; the negative defaults (-1 for the event value, cNone for timings) mean unset.
    if (value >= 0) {
        list.append(QLatin1String(key) + QLatin1Char('=') + QString::number(value));
    }
}

void TGAGeneralParams::BuildURLParams(QStringList& parmsList) const {
    // The version pair is always written, even when empty.
    parmsList.append(QStringLiteral("v=") + UrlEncode(FProtocolVersion));
    // The tracking ID is held as code-page bytes and goes in without percent-encoding.
    parmsList.append(QStringLiteral("tid=") + s_AnsiToText(FTrackingID));
    if (FAnonymizeIP) {
        parmsList.append(QStringLiteral("aip=1"));
    }
    AddEncoded(parmsList, "ds", FDataSource);
    // Queue time appears only when positive; 0 means none.
    if (FQueueTime > 0) {
        parmsList.append(QStringLiteral("qt=") + QString::number(FQueueTime));
    }
}

void TGAUserParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "cid", FClientID);
    AddEncoded(parmsList, "uid", FUserID);
}

void TGASessionParams::BuildURLParams(QStringList& parmsList) const {
    // sc_None writes no pair.
    if (FSessionControl == tGASessionControlValue::sc_Start) {
        parmsList.append(QStringLiteral("sc=start"));
    } else if (FSessionControl == tGASessionControlValue::sc_End) {
        parmsList.append(QStringLiteral("sc=end"));
    }
    // The IP override is sent as given, without encoding.
    AddAsIs(parmsList, "uip", FIPOverride);
    AddEncoded(parmsList, "ua", FUserAgentOverride);
    AddEncoded(parmsList, "geoid", FGeographicalOverride);
}

void TGATrafficSourcesParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "cc", FCampaignContent);
    AddEncoded(parmsList, "ci", FCampaignID);
    AddEncoded(parmsList, "ck", FCampaignKeyword);
    AddEncoded(parmsList, "cm", FCampaignMedium);
    AddEncoded(parmsList, "cn", FCampaignName);
    AddEncoded(parmsList, "cs", FCampaignSource);
    AddEncoded(parmsList, "dr", FDocumentReferrer);
    AddEncoded(parmsList, "gclid", FGoogleAdWordsID);
    AddEncoded(parmsList, "dclid", FGoogleDisplayAdsID);
}

void TGASystemInfoParams::BuildURLParams(QStringList& parmsList) const {
    // The encoding name is sent as given, without encoding.
    AddAsIs(parmsList, "de", FDocumentEncoding);
    AddEncoded(parmsList, "fl", FFlashVersion);
    if (FJavaEnabled) {
        parmsList.append(QStringLiteral("je=1"));
    }
    AddEncoded(parmsList, "sd", FScreenColors);
    AddEncoded(parmsList, "sr", FScreenResolution);
    AddEncoded(parmsList, "ul", FUserLanguage);
    AddEncoded(parmsList, "vp", FViewportsize);
}

void TGAHitParams::BuildURLParams(QStringList& parmsList) const {
    // Indexed by the enum's ordinal, so this order must follow tGAHitType's declaration order:
    // ht_event (2) yields "event".
    static const char* const names[] = {"pageview", "screenview", "event",     "transaction",
                                        "item",     "social",     "exception", "timing"};
    parmsList.append(QStringLiteral("t=") + QLatin1String(names[static_cast<int>(FHitType)]));
    if (FNonInteractionHit) {
        parmsList.append(QStringLiteral("ni=1"));
    }
}

void TGAContentInformationParams::BuildURLParams(QStringList& parmsList) const {
    // Slot 0 is group 1: a value in slot 2 is sent as "cg3=".
    for (size_t i = 0; i < FContentGroup.size(); ++i) {
        if (!FContentGroup[i].isEmpty()) {
            parmsList.append(QStringLiteral("cg%1=").arg(i + 1) + UrlEncode(FContentGroup[i]));
        }
    }
    AddEncoded(parmsList, "dh", FDocumentHostName);
    AddEncoded(parmsList, "dl", FDocumentlocationURL);
    AddEncoded(parmsList, "dp", FDocumentPath);
    AddEncoded(parmsList, "dt", FDocumentTitle);
    AddEncoded(parmsList, "linkid", FLinkID);
    AddEncoded(parmsList, "cd", FScreenName);
}

void TGAAppTrackingParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "aid", FApplicationID);
    AddEncoded(parmsList, "aiid", FApplicationInstallerID);
    AddEncoded(parmsList, "an", FApplicationName);
    AddEncoded(parmsList, "av", FApplicationVersion);
}

void TGAEventTrackingParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "ea", FEventAction);
    AddEncoded(parmsList, "ec", FEventCategory);
    AddEncoded(parmsList, "el", FEventLabel);
    AddIfNotNegative(parmsList, "ev", FEventValue);
}

void TGATimingParams::BuildURLParams(QStringList& parmsList) const {
    AddIfNotNegative(parmsList, "clt", FContentLoadTime);
    AddIfNotNegative(parmsList, "dns", FDNSTime);
    AddIfNotNegative(parmsList, "dit", FDOMInteractiveTime);
    AddIfNotNegative(parmsList, "pdt", FPageDownloadTime);
    AddIfNotNegative(parmsList, "plt", FPageLoadTime);
    AddIfNotNegative(parmsList, "rrt", FRedirectResponseTime);
    AddIfNotNegative(parmsList, "srt", FServerResponseTime);
    AddIfNotNegative(parmsList, "tcp", FTCPConnectTime);
    AddEncoded(parmsList, "utc", FUserTimingCategory);
    AddEncoded(parmsList, "utl", FUserTimingLabel);
    AddIfNotNegative(parmsList, "utt", FUserTimingTime);
    AddEncoded(parmsList, "utv", FUserTimingVariableName);
}

void TGAExceptionsParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "exd", FExceptionDescription);
    // Fatal is the default and is left implicit; only a non-fatal exception writes "exf=0".
    if (!FIsExceptionFatal) {
        parmsList.append(QStringLiteral("exf=0"));
    }
}

void TGACustomDimensionParams::BuildURLParams(QStringList& parmsList) const {
    // An empty value writes no pair even though its index was reserved by AddCustomDimension.
    if (!FCustomDimension.isEmpty()) {
        parmsList.append(QStringLiteral("cd%1=").arg(FDimensionIndex) + UrlEncode(FCustomDimension));
    }
}

void TGACustomMetricParams::BuildURLParams(QStringList& parmsList) const {
    // Always written, even for 0: index 3 and value 0 give "cm3=0".
    parmsList.append(QStringLiteral("cm%1=%2").arg(FMetricIndex).arg(FCustomMetric));
}

void TGAContentExperimentsParams::BuildURLParams(QStringList& parmsList) const {
    AddEncoded(parmsList, "xid", FExperimentID);
    AddEncoded(parmsList, "xvar", FExperimentVariant);
}

TGAPayload::TGAPayload(const QByteArray& aTrackingID) {
    // Checked here so no payload can exist without a tracking ID.
    if (aTrackingID.isEmpty()) {
        throw Exception(QStringLiteral("Tracking ID is required"));
    }
    FGeneralParams.FTrackingID = aTrackingID;
    // Every payload starts with IP anonymisation on; callers may clear it afterwards.
    FGeneralParams.FAnonymizeIP = true;
}

namespace {

// The checks shared by custom dimensions and metrics.
template <class Entry, class IndexOf>
void CheckNewCustomEntry(const std::vector<std::unique_ptr<Entry>>& entries, int aIndex, IndexOf indexOf,
                         const QString& tooMany, const QString& duplicate, const QString& outOfRange) {
    // The checks run in this order, so a 21st entry reports the count limit even when its index is
    // also invalid.
    if (static_cast<int>(entries.size()) >= TGAPayload::cMaxCustomEntries) {
        throw Exception(tooMany);
    }
    if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return indexOf(*e) == aIndex; })) {
        // The template's %1 receives the offending index.
        throw Exception(duplicate.arg(aIndex));
    }
    // Valid indices run from 1 to 200 inclusive.
    if (aIndex < 1 || aIndex > TGAPayload::cMaxCustomIndex) {
        throw Exception(outOfRange);
    }
}

} // namespace

TGACustomDimensionParams& TGAPayload::AddCustomDimension(int aIndex) {
    CheckNewCustomEntry(
        FCustomDimensions, aIndex, [](const TGACustomDimensionParams& e) { return e.FDimensionIndex; },
        QStringLiteral("You can have at max 20 custom dimensions"),
        QStringLiteral("You cannot add duplicate custom dimension index (%1)"),
        QStringLiteral("Dimension index must be between 1 and 200"));
    // Entries are held by unique_ptr, so the returned reference stays valid when the vector grows.
    auto entry = std::make_unique<TGACustomDimensionParams>();
    entry->FDimensionIndex = aIndex;
    FCustomDimensions.push_back(std::move(entry));
    return *FCustomDimensions.back();
}

TGACustomMetricParams& TGAPayload::AddCustomMetric(int aIndex) {
    CheckNewCustomEntry(
        FCustomMetrics, aIndex, [](const TGACustomMetricParams& e) { return e.FMetricIndex; },
        QStringLiteral("You can have at max 20 custom metrics"),
        QStringLiteral("You cannot add duplicate custom metric index (%1)"),
        QStringLiteral("Metric index must be between 1 and 200"));
    auto entry = std::make_unique<TGACustomMetricParams>();
    entry->FMetricIndex = aIndex;
    FCustomMetrics.push_back(std::move(entry));
    return *FCustomMetrics.back();
}

// Nothing is cached; each call rebuilds the body and may throw.
QByteArray TGAPayload::GetPayLoad() const {
    QStringList pairs;
    FGeneralParams.BuildURLParams(pairs);
    // At least one identifier is required; the general pairs built just before are discarded when
    // this throws.
    if (FUserParams.FClientID.isEmpty() && FUserParams.FUserID.isEmpty()) {
        throw Exception(QStringLiteral("Either ClientID or UserID must be set"));
    }
    FUserParams.BuildURLParams(pairs);
    FSessionParams.BuildURLParams(pairs);
    FTrafficSourcesParams.BuildURLParams(pairs);
    FSystemInfoParams.BuildURLParams(pairs);
    FAppTrackingParams.BuildURLParams(pairs);
    FContentExperimentsParams.BuildURLParams(pairs);
    // Dimensions and metrics go out in the order they were added.
    for (const auto& dimension : FCustomDimensions) {
        dimension->BuildURLParams(pairs);
    }
    for (const auto& metric : FCustomMetrics) {
        metric->BuildURLParams(pairs);
    }
    FHitParams.BuildURLParams(pairs);

    const TGAContentInformationParams& content = FContentInformationParams;
    // A pageview needs dl, or else both dh and dp; dh alone or dp alone fails.
    if (FHitParams.FHitType == tGAHitType::ht_pageview && content.FDocumentlocationURL.isEmpty() &&
        (content.FDocumentHostName.isEmpty() || content.FDocumentPath.isEmpty())) {
        throw Exception(QStringLiteral("PageView hit must specify either dl, or both dh and dp"));
    }
    // A screenview needs a screen name, sent as "cd".
    if (FHitParams.FHitType == tGAHitType::ht_screenview && content.FScreenName.isEmpty()) {
        throw Exception(QStringLiteral("ScreenView hit must specify Screen name"));
    }
    content.BuildURLParams(pairs);
    // Event, exception and timing fields are sent only for the matching hit type; for other types
    // their settings are ignored.
    switch (FHitParams.FHitType) {
    case tGAHitType::ht_event:
        FEventTrackingParams.BuildURLParams(pairs);
        break;
    case tGAHitType::ht_exception:
        FExceptionsParams.BuildURLParams(pairs);
        break;
    case tGAHitType::ht_timing:
        FTimingParams.BuildURLParams(pairs);
        break;
    default:
        break;
    }

    QByteArray body;
    for (const QString& pair : pairs) {
        if (!body.isEmpty()) {
            body += '&';
        }
        // Each pair is converted with s_TextToAnsi and joined with "&", with no separator before
        // the first.
        body += s_TextToAnsi(pair);
    }
    if (!FGeneralParams.FCacheBuster.isEmpty()) {
        // The cache buster goes last, as "z", and its value is not percent-encoded.
        body += "&z=" + s_TextToAnsi(FGeneralParams.FCacheBuster);
    }
    return body;
}
