#pragma once
// A label showing a grid of named results as an HTML table. The entries point
// at numbers (and a validity flag) that the owner keeps and updates; the text
// is built again from them at every paint, so the owner changes its numbers
// and calls update().

#include <QFont>
#include <QLabel>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <vector>

namespace ostrel {

class ResultField : public QLabel {
public:
    class AbstractResultVar {
    public:
        AbstractResultVar(const QString& name, const bool& valid) : name(name), valid(valid) {}
        virtual ~AbstractResultVar() = default;
        // "name:  " and, while valid, the values with their uncertainties.
        virtual QString getString() const = 0;

        QString name;
        const bool& valid;
    };

    class ResultVarInt : public AbstractResultVar {
    public:
        ResultVarInt(const QString& name, const bool& valid, const std::vector<int*>& values,
                     const std::vector<int*>& errors)
            : AbstractResultVar(name, valid), values(values), errors(errors) {}
        QString getString() const override;

        std::vector<int*> values;
        std::vector<int*> errors;
    };

    class ResultVarDouble : public AbstractResultVar {
    public:
        ResultVarDouble(const QString& name, const bool& valid, int precision,
                        const std::vector<double*>& values, const std::vector<double*>& errors,
                        bool wholeInFull = false)
            : AbstractResultVar(name, valid),
              precision(precision),
              wholeInFull(wholeInFull),
              values(values),
              errors(errors) {}
        QString getString() const override;

        int precision;
        // A whole number is written in full ("24000"), others with precision
        // significant digits.
        bool wholeInFull;
        std::vector<double*> values;
        std::vector<double*> errors;
    };

    ResultField();

    // Grows the grid to at least columns x rows; it never shrinks.
    void enlarge(unsigned columns, unsigned rows);

    // Stores an entry at (column, row), replacing what was there. The numbers
    // and the flag must outlive the field at the same addresses.
    void addVar(const QString& name, const bool& valid, const std::vector<int*>& values,
                const std::vector<int*>& errors, unsigned column, unsigned row);
    void addVar(const QString& name, const bool& valid, const std::vector<double*>& values,
                const std::vector<double*>& errors, int precision, unsigned column, unsigned row);
    // One count (of pixels, an area): written in full when it is a whole
    // number, else with precision significant digits.
    void addCountVar(const QString& name, const bool& valid, double* value, int precision, unsigned column,
                     unsigned row);
    // One value with an optional uncertainty (error may be null), 4 digits.
    template <class T>
    void addVar(const QString& name, const bool& valid, T* value, T* error, unsigned column, unsigned row) {
        std::vector<T*> values{value};
        std::vector<T*> errors;
        if (error) errors.push_back(error);
        _addVar(name, valid, values, errors, column, row);
    }

    // "# " + entry text + "\n" for every entry, row by row.
    QString getString() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _addVar(const QString& name, const bool& valid, const std::vector<int*>& values,
                 const std::vector<int*>& errors, unsigned column, unsigned row) {
        addVar(name, valid, values, errors, column, row);
    }
    void _addVar(const QString& name, const bool& valid, const std::vector<double*>& values,
                 const std::vector<double*>& errors, unsigned column, unsigned row) {
        addVar(name, valid, values, errors, 4, column, row);
    }
    void _setText();

    QList<QList<QSharedPointer<AbstractResultVar>>> cells;
    unsigned columnCount = 0;
    unsigned rowCount = 0;
    int columnWidth = 150;
    int indent = 10;
    QFont font;
};

}  // namespace ostrel
