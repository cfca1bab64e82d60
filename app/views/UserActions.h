#pragma once

// The user actions that product views start. The application's Controller carries them out with its
// confirmations; views only name the product.
class UserActions
{
public:
    virtual ~UserActions() = default;

    virtual void download (int productId) = 0;
    virtual void cancelDownload (int productId) = 0;
    virtual void deleteProduct (int productId) = 0;
    virtual void deepVerify (int productId) = 0;
    virtual void versionHistory (int productId) = 0;
};

// Actions that do nothing: for views shown where no product is acted on (boards, measurements, tests).
class NoUserActions : public UserActions
{
public:
    void download (int) override {}
    void cancelDownload (int) override {}
    void deleteProduct (int) override {}
    void deepVerify (int) override {}
    void versionHistory (int) override {}
};
