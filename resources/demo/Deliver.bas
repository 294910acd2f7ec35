' The macro a completed delivery form runs: the delivery recorded in the
' warehouse's table, with the time it was signed for. It runs on its own,
' without the application's modules, so it quotes its texts itself.
Function Transaction(Order, Receiver, Undamaged)
  Transaction = DB.Execute("insert into Deliveries values ('" & Replace(Order, "'", "''") & "', '" & Replace(Receiver, "'", "''") & "', '" & Replace(Undamaged, "'", "''") & "', datetime('now'))") = 0
End Function
