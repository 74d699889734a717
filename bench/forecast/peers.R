# The public seasonal series of the FORECAST table and R's forecasters on them: for each series
# the last two periods are held out, and the RMSE of each forecaster's forecasts of them is
# written relative to that of the seasonal naive forecast.
#
#   Rscript peers.R DIR     (needs the forecast package: Debian's r-cran-forecast)
#
# Writes DIR/NAME.csv (one column Y, the whole series) for each series and DIR/peers.csv.
suppressMessages(library(forecast))
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) > 0) args[1] else "."
# taylor: half-hourly electricity demand, summed to days (period 7).
series <- list(AirPassengers = AirPassengers, co2 = co2, UKgas = UKgas, nottem = nottem,
  ldeaths = ldeaths, mdeaths = mdeaths, fdeaths = fdeaths, USAccDeaths = USAccDeaths,
  JohnsonJohnson = JohnsonJohnson, UKDriverDeaths = UKDriverDeaths, gas = gas,
  woolyrnq = woolyrnq, wineind = wineind,
  taylor_daily = ts(colSums(matrix(taylor, nrow = 48)), frequency = 7))
rmse <- function(f, x) sqrt(mean((as.numeric(f) - as.numeric(x))^2))
out <- data.frame()
for (name in names(series)) {
  y <- series[[name]]; s <- frequency(y); n <- length(y); h <- 2 * s
  write.table(data.frame(Y = as.numeric(y)), file = file.path(dir, paste0(name, ".csv")),
              row.names = FALSE, quote = FALSE)
  train <- window(y, end = time(y)[n - h]); test <- window(y, start = time(y)[n - h + 1])
  naive <- rmse(snaive(train, h = h)$mean, test)
  t0 <- proc.time()[3]; fe <- forecast(ets(train), h = h)$mean; te <- proc.time()[3] - t0
  t0 <- proc.time()[3]; fa <- forecast(auto.arima(train), h = h)$mean; ta <- proc.time()[3] - t0
  fh <- tryCatch(predict(HoltWinters(train), n.ahead = h), error = function(e) rep(NA, h))
  out <- rbind(out, data.frame(series = name, n = n, s = s, snaive = naive,
    ets = rmse(fe, test) / naive, arima = rmse(fa, test) / naive, hw = rmse(fh, test) / naive,
    t_ets = te, t_arima = ta))
}
write.csv(out, file.path(dir, "peers.csv"), row.names = FALSE)
