#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

// The body of one Google Analytics Measurement Protocol (version 1) hit.
// Each group of parameters appends its "key=value" pairs; the payload joins
// the groups.  Every error is an Exception with a fixed English text.

enum class tGASessionControlValue { sc_None, sc_Start, sc_End };
enum class tGAHitType {
    ht_pageview,
    ht_screenview,
    ht_event,
    ht_transaction,
    ht_item,
    ht_social,
    ht_exception,
    ht_timing
};

class TGAParamsBase {
public:
    virtual ~TGAParamsBase() = default;
    // Appends the group's pairs; the base has none.
    virtual void BuildURLParams(QStringList& parmsList) const;
    // UTF-8 with every byte but "-", ".", "_", digits and ASCII letters as
    // "%" and two upper-case hexadecimal digits.
    static QString UrlEncode(const QString& text);

protected:
    // "key=value" with the value encoded, when the value is not empty.
    static void AddEncoded(QStringList& list, const char* key, const QString& value);
    // "key=value" with the value as it is, when the value is not empty.
    static void AddAsIs(QStringList& list, const char* key, const QString& value);
    // "key=value" when the value is 0 or above.
    static void AddIfNotNegative(QStringList& list, const char* key, int value);
};

class TGAGeneralParams : public TGAParamsBase {
public:
    QString FProtocolVersion = QStringLiteral("1");
    QByteArray FTrackingID;
    bool FAnonymizeIP = false;
    QString FDataSource;
    int FQueueTime = 0;
    QString FCacheBuster; // appended by the payload
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAUserParams : public TGAParamsBase {
public:
    QString FClientID;
    QString FUserID;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGASessionParams : public TGAParamsBase {
public:
    tGASessionControlValue FSessionControl = tGASessionControlValue::sc_None;
    QString FIPOverride;
    QString FUserAgentOverride;
    QString FGeographicalOverride;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGATrafficSourcesParams : public TGAParamsBase {
public:
    QString FCampaignContent;
    QString FCampaignID;
    QString FCampaignKeyword;
    QString FCampaignMedium;
    QString FCampaignName;
    QString FCampaignSource;
    QString FDocumentReferrer;
    QString FGoogleAdWordsID;
    QString FGoogleDisplayAdsID;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGASystemInfoParams : public TGAParamsBase {
public:
    QString FDocumentEncoding;
    QString FFlashVersion;
    bool FJavaEnabled = false;
    QString FScreenColors;
    QString FScreenResolution;
    QString FUserLanguage;
    QString FViewportsize;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAHitParams : public TGAParamsBase {
public:
    tGAHitType FHitType = tGAHitType::ht_pageview;
    bool FNonInteractionHit = false;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAContentInformationParams : public TGAParamsBase {
public:
    // Content groups 1 to 5.
    std::array<QString, 5> FContentGroup;
    QString FDocumentHostName;
    QString FDocumentlocationURL;
    QString FDocumentPath;
    QString FDocumentTitle;
    QString FLinkID;
    QString FScreenName;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAAppTrackingParams : public TGAParamsBase {
public:
    QString FApplicationID;
    QString FApplicationInstallerID;
    QString FApplicationName;
    QString FApplicationVersion;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAEventTrackingParams : public TGAParamsBase {
public:
    QString FEventAction;
    QString FEventCategory;
    QString FEventLabel;
    int FEventValue = -1;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGATimingParams : public TGAParamsBase {
public:
    static constexpr int cNone = -999;
    int FContentLoadTime = cNone;
    int FDNSTime = cNone;
    int FDOMInteractiveTime = cNone;
    int FPageDownloadTime = cNone;
    int FPageLoadTime = cNone;
    int FRedirectResponseTime = cNone;
    int FServerResponseTime = cNone;
    int FTCPConnectTime = cNone;
    QString FUserTimingCategory;
    QString FUserTimingLabel;
    int FUserTimingTime = cNone;
    QString FUserTimingVariableName;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAExceptionsParams : public TGAParamsBase {
public:
    QString FExceptionDescription;
    bool FIsExceptionFatal = true;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGACustomDimensionParams : public TGAParamsBase {
public:
    int FDimensionIndex = 1;
    QString FCustomDimension;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGACustomMetricParams : public TGAParamsBase {
public:
    int FMetricIndex = 1;
    int FCustomMetric = 0;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAContentExperimentsParams : public TGAParamsBase {
public:
    QString FExperimentID;
    QString FExperimentVariant;
    void BuildURLParams(QStringList& parmsList) const override;
};

class TGAPayload {
public:
    static constexpr int cMaxCustomEntries = 20;
    static constexpr int cMaxCustomIndex = 200;

    // Raises "Tracking ID is required" for an empty one.
    explicit TGAPayload(const QByteArray& aTrackingID);

    // A new entry with that index, appended; raises past 20 entries, for an
    // index already there and for one outside 1 to 200.
    TGACustomDimensionParams& AddCustomDimension(int aIndex);
    TGACustomMetricParams& AddCustomMetric(int aIndex);

    // The body: the groups' pairs joined with "&" in the program's code
    // page, "&z=" and the cache buster when one is set.
    QByteArray GetPayLoad() const;

    TGAGeneralParams FGeneralParams;
    TGAUserParams FUserParams;
    TGASessionParams FSessionParams;
    TGATrafficSourcesParams FTrafficSourcesParams;
    TGASystemInfoParams FSystemInfoParams;
    TGAHitParams FHitParams;
    TGAContentInformationParams FContentInformationParams;
    TGAAppTrackingParams FAppTrackingParams;
    TGAEventTrackingParams FEventTrackingParams;
    TGATimingParams FTimingParams;
    TGAExceptionsParams FExceptionsParams;
    TGAContentExperimentsParams FContentExperimentsParams;
    std::vector<std::unique_ptr<TGACustomDimensionParams>> FCustomDimensions;
    std::vector<std::unique_ptr<TGACustomMetricParams>> FCustomMetrics;
};
